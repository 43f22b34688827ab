// Terminal procedure calls (DLLCALL_CALL): a function of a shared library on
// this machine, called on the call worker, or the MSG statement.
//
// The called function's prototype (C calling convention):
//
//   int32_t function(int32_t count, DllCallArgument* arguments, DllCallState* state);
//
// with the arguments after the library and function names. A library
// exports "start_<base>" and "end_<base>" (no arguments) when it wants to
// hear of its loading and of the terminal's end; <base> is the file name
// without folders and from its first dot on. They are called only for an
// interpreter above version 409 (SETMAXVERSION_ASYNC).
//
// Loaded libraries stay loaded until the terminal ends; nine are recorded,
// a further one is loaded for its call each time and never unloaded.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/termmodel/callargs.h"

#include <cstdint>
#include <string>

namespace zq::client {

inline constexpr int LOADED_LIBRARY_SLOTS = 9;
inline constexpr std::size_t MAX_CALL_NAME_LENGTH = 79;
// The interpreter version from which the start and end exports are called.
inline constexpr std::int32_t START_END_EXPORTS_AFTER_VERSION = 409;

// The DLLCALL_CALL handler body: runs the operation on the records and
// returns the callee's result or a language error (320 unknown operation or
// no values, 331 library not loadable, 332 function not exported, 9000 the
// worker does not start, 327 a call while one runs).
int callClientProcedure(std::int32_t operation, CallArguments& arguments, DllCallState& state);

// Calls function of library on the worker with the records: its result, or
// 331, 332, 9000, 327. A -2 the callee leaves in the state's key word makes
// the error word 9999. called, when given, tells whether the function ran
// (its result may be any number, the errors among them).
int runDllCall(const std::string& library, const std::string& function, int count, DllCallArgument* arguments,
               DllCallState& state, bool* called = nullptr);

// The terminal's end: no more messages go to the interpreter; every
// recorded library hears its end export and is unloaded on the worker.
void stopDllWorker();

// The base name of a library file: after its last '/' up to its first '.'.
std::string libraryBaseName(const std::string& library);

// A library the terminal holds itself (the screen-description library once
// it draws the program's windows): a program's calls to it by name (case
// ignored) then do nothing. Empty: none.
void reserveLibraryName(const std::string& library);

// How many libraries are recorded now (tests).
int loadedLibraryCount();

// The interpreter's version from SETMAXVERSION_ASYNC (0 until it comes).
void setInterpreterVersion(std::int32_t version);
std::int32_t interpreterVersion();

} // namespace zq::client
