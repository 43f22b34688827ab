/* The calling interface of a component library (plxnet): the library hosts
 * components (controls of its own) inside a window the terminal gives it,
 * and talks back through the five callbacks handed to initPlxDllFunctions.
 * Every int32_t result is 0 for success, else an error number the terminal
 * passes on to the program.
 *
 * Texts travel as counted texts (a 32-bit length in the machine's order,
 * then the bytes, no terminator). Buffers are the terminal's; the library
 * sizes one through the grow callback and writes the bytes it returns.
 *
 * Everything here runs on the terminal's GUI thread.
 */
#ifndef ZQ_CONTROLS_PLXLIBRARY_H
#define ZQ_CONTROLS_PLXLIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1: a key code for the terminal's key queue (the component's id first). */
typedef void (*PlxKeyCallback)(int32_t componentId, int32_t keyCode);
/* 2: the user tabbed out of the component, forwards when forward is not 0. */
typedef void (*PlxTabCallback)(int32_t componentId, int32_t forward);
/* 3: resizes a terminal buffer to n bytes; its bytes, or null when refused. */
typedef char *(*PlxGrowCallback)(void *buffer, int32_t n);
/* 4: the bytes and length of a counted text. */
typedef void (*PlxReadTextCallback)(const void *text, const char **data, int32_t *length);
/* 5: stores length bytes into a counted text of capacity bytes (the length
 * word included): 0, or 58 when they do not fit. */
typedef int32_t (*PlxWriteTextCallback)(void *text, int32_t capacity, const char *data, int32_t length);

/* A key or mouse event inside a component's window, offered to the library
 * before the toolkit handles it (painting is never offered). */
enum PlxMessageKind {
    PLX_KEY_DOWN = 1,
    PLX_KEY_UP = 2,
    PLX_CHAR = 3,
    PLX_MOUSE_DOWN = 4,
    PLX_MOUSE_UP = 5,
    PLX_MOUSE_DOUBLE = 6,
    PLX_MOUSE_MOVE = 7,
    PLX_MOUSE_WHEEL = 8,
    PLX_MOUSE_ENTER = 9,
    PLX_MOUSE_LEAVE = 10
};

/* Modifier bits of PlxMessage.modifiers. */
enum {
    PLX_SHIFT = 1,
    PLX_CONTROL = 2,
    PLX_ALT = 4
};

typedef struct PlxMessage {
    void *window;      /* the toolkit window (wxWindow*) the event is for */
    int32_t kind;      /* PlxMessageKind */
    int32_t keyCode;   /* key kinds: the toolkit's key code (WXK_..., or the character) */
    int32_t modifiers; /* PLX_SHIFT | PLX_CONTROL | PLX_ALT */
    int32_t button;    /* mouse kinds: 1 left, 2 middle, 3 right, 0 none */
    int32_t x, y;      /* mouse kinds: the position inside the window */
} PlxMessage;

/* Reflection lists of initReflectionNames. */
enum PlxReflectionType {
    PLX_PROPERTIES = 0,
    PLX_EVENTS = 1,
    PLX_METHODS = 2
};

int32_t initPlxDllFunctions(PlxKeyCallback key, PlxTabCallback tab, PlxGrowCallback grow,
                            PlxReadTextCallback readText, PlxWriteTextCallback writeText);
/* name: NUL-terminated; parent: the toolkit window (wxWindow*) the component
 * lives in; background 0x00RRGGBB. */
int32_t createComponent(const char *name, void *parent, int32_t x, int32_t y, int32_t width, int32_t height,
                        uint32_t background, int32_t componentId);
int32_t setComponentProperty(int32_t componentId, const char *name, int32_t nameLength, const char *value,
                             int32_t valueLength);
int32_t getComponentProperty(int32_t componentId, const char *name, int32_t nameLength, void *buffer);
/* keyCode 0: the event queues nothing. */
int32_t setComponentEvent(int32_t componentId, const char *name, int32_t nameLength, int32_t keyCode);
/* The arguments: elementCount counted texts, each elementLength bytes apart
 * (the length word included); the method may rewrite them in place. */
int32_t invokeComponentMethod(int32_t componentId, const char *name, int32_t nameLength, void *arguments,
                              int32_t elementLength, int32_t elementCount, void *result);
int32_t componentSizeChanged(int32_t componentId, int32_t width, int32_t height);
int32_t setComponentFocus(int32_t componentId);
/* Not 0 when the library consumed the event. */
int32_t processComponentWindowsMessage(PlxMessage *message);
int32_t initReflectionNames(int32_t componentId, int32_t type, int32_t selectionKind, int32_t *count);
int32_t getReflectionName(int32_t index, void *buffer);
void clearReflectionNames(void);

#ifdef __cplusplus
}
#endif

#endif
