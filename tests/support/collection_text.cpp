#include "support/collection_text.h"

#include <gtest/gtest.h>

#include "BarcodeSymbol.h"

namespace testsupport {

std::string upcEToUpcA(const std::string& e) {
    if (e.size() < 7) return e;
    const std::string d = e.substr(1, 6);  // the six digits after the number system
    std::string body;
    switch (d[5]) {
        case '0':
        case '1':
        case '2': body = d.substr(0, 2) + d[5] + "0000" + d.substr(2, 3); break;
        case '3': body = d.substr(0, 3) + "00000" + d.substr(3, 2); break;
        case '4': body = d.substr(0, 4) + "00000" + d[4]; break;
        default: body = d.substr(0, 5) + "0000" + d[5];
    }
    return e.substr(0, 1) + body;
}

std::string latin1ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string collectionForm(const std::string& text, uint32_t type) {
    if (type == kBarcodeCode128) return latin1ToUtf8(text);
    if (type == kBarcodeDataMatrix) {
        // The DataMatrix decoder writes FNC1 as "FNC1 " (after a space unless
        // it opens the text); the collection leaves out the opening one (the
        // GS1 marker) and writes the others as the group separator.
        std::string out = text.compare(0, 5, "FNC1 ") == 0 ? text.substr(5) : text;
        for (size_t at = out.find(" FNC1 "); at != std::string::npos; at = out.find(" FNC1 ", at + 1))
            out.replace(at, 6, "\x1d");
        // A message opened by the macro codeword 236 or 237 is written
        // "05M " or "06M " before its data; the collection writes the header
        // and trailer the macro stands for: "[)>" RS "05" GS ... RS EOT.
        if (out.compare(0, 4, "05M ") == 0 || out.compare(0, 4, "06M ") == 0)
            out = "[)>\x1e" + out.substr(0, 2) + "\x1d" + out.substr(4) + "\x1e\x04";
        return out;
    }
    std::string main = text, addOn;
    const bool ean = type == kBarcodeEAN8 || type == kBarcodeEAN13 || type == kBarcodeUPCA || type == kBarcodeUPCE;
    const size_t colon = main.find(':');
    if (ean && colon != std::string::npos) {
        addOn = main.substr(colon + 1);
        main.resize(colon);
    }
    if (type == kBarcodeUPCA) main = "0" + main;
    if (type == kBarcodeUPCE && main.size() == 8) main = "0" + upcEToUpcA(main.substr(0, 7)) + main[7];
    return main + addOn;
}

int forEachPhotograph(const std::string& folder,
                      const std::function<void(const RealSample&, const GrayImage&)>& read) {
    int images = 0;
    for (const RealSample& s : realSamples(folder)) {
        if (s.folder != folder) continue;
        GrayImage g;
        if (!readPnm(s.image, g)) {
            ADD_FAILURE() << "cannot read " << s.image;
            continue;
        }
        ++images;
        read(s, g);
    }
    return images;
}

}  // namespace testsupport
