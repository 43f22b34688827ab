// The system clipboard for the terminal: plain text in and out (environment
// queries, copy and paste of field text) and a date taken from spreadsheet
// cells copied as SYLK. Every operation opens the clipboard itself and closes
// it before it returns; all run on the GUI thread.
//
// Text on the clipboard is Unicode; here it is in the terminal's code page,
// one byte a character, as field data and screen text are.
#pragma once

#include <wx/dataobj.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zq::client {

// The clipboard target that spreadsheets offer SYLK under on X11.
wxDataFormat sylkDataFormat();

// Reads the clipboard's text into destination. length holds the capacity on
// entry and the length read on return, never counting a terminating NUL
// (which is copied when it fits). Text longer than the capacity is cut when
// truncate is set (a cut read reports the full capacity), else refused.
// Expects the clipboard to be open. 0, 10005 (no text) or 10006 (too long,
// destination untouched).
int getClipboardText(char* destination, std::int32_t& length, bool truncate);

// As getClipboardText, opening and closing the clipboard; 0 when it cannot
// be opened (nothing read).
int readClipboardText(char* destination, std::int32_t& length, bool truncate);

// The clipboard's whole text: 0 (an empty text when the clipboard cannot be
// opened) or 10005 when it holds no text. For readers whose room is a
// number from elsewhere, so that no buffer of that size is made up front.
int readClipboardString(std::string& text);

// Fills a length-prefixed record (a 32-bit length that holds the capacity,
// then the bytes) with the clipboard text, cut to the capacity, and returns
// the new length; on any failure the record is left as it was and its length
// is returned.
std::int32_t readClipboardIntoBuffer(std::int32_t& recordLength, char* recordBytes);

// Puts length bytes of text on the clipboard and flushes it, so that the text
// stays after the terminal ends. True when the clipboard took it.
bool writeClipboardText(const char* text, std::int32_t length);
bool writeClipboardFromBuffer(std::int32_t recordLength, const char* recordBytes);

// The date value of cell cellIndex (from 0) of the SYLK data on the
// clipboard, when that cell's shown text (referenceText) is not its raw
// number. True when found.
bool readClipboardDate(const char* referenceText, std::int32_t cellIndex, double& value);

// The scan behind readClipboardDate, over the SYLK bytes themselves.
bool findSylkDate(std::string_view sylk, std::string_view referenceText, std::int32_t cellIndex, double& value);

// A read-only data object for the SYLK target: it offers nothing and finds
// the wanted cell's date when the clipboard hands it the SYLK bytes.
class DateDataObject : public wxDataObjectSimple {
public:
    DateDataObject(const char* referenceText, std::int32_t cellIndex);

    size_t GetDataSize() const override { return 0; }
    bool GetDataHere(void*) const override { return false; }
    bool SetData(size_t length, const void* bytes) override;

    double value() const { return m_value; }
    bool found() const { return m_found; }

private:
    std::string m_referenceText;
    std::int32_t m_cellIndex;
    double m_value = 0.0;
    bool m_found = false;
};

} // namespace zq::client
