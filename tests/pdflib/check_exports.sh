#!/bin/sh
# Fails unless the PDF library's dynamic symbol table defines exactly its
# twenty functions.
set -eu
expected="pdfAddPage
pdfClearLib
pdfCreateDocument
pdfDrawBox
pdfDrawImage
pdfDrawImportPage
pdfDrawText
pdfEmbedTrueType
pdfEndDocument
pdfGetFontMetrics
pdfGetInternalFont
pdfGetTextWidth
pdfGetVersion
pdfInitLib
pdfMakeImage
pdfMakeImportPage
pdfSetCurrentFont
pdfSetFillColor
pdfSetTransparencyMode
pdfSetWidthScale"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported symbols differ:"
    printf '%s\n' "$actual" | diff - "$(printf '%s\n' "$expected" > /tmp/zq-pdf-exports.$$; echo /tmp/zq-pdf-exports.$$)" || true
    rm -f /tmp/zq-pdf-exports.$$
    exit 1
fi
echo "20 exports, nothing else"
