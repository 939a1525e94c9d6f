// EAN-8, EAN-13, UPC-E and UPC-A rendering: symbol width, check digit, bars
// with quiet zones and guards, caption groups, and the filled image.
#include <cstring>

#include "BarcodeSymbol.h"
#include "LinearEAN.h"
#include "qor/CaptionFont.h"
#include "qor/Logger.h"

namespace {

// Light margin in modules on each side, already counted in widthInModules: 14 + 95 + 14 = 123, 14
// + 67 + 14 = 95 for EAN-8 and 14 + 51 + 14 = 79 for UPC-E.
constexpr int32_t kQuietModules = 14;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Modulo-10 check digit of ISO/IEC 15420: the digit next to the check digit
// weighs 3, the one before it 1, and so on. -1 when a character is no digit.
int checkDigitOf(const uint8_t* digits, int32_t n) {
    int sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!isDigit(digits[i])) return -1;
        const int d = digits[i] - '0';
        sum += ((n - 1 - i) % 2 == 0) ? 3 * d : d;
    }
    // The outer modulo turns 10 into 0: for 1234567 the sum is 21 + 6 + 15 + 4 + 9 + 2 + 3 = 60,
    // so the digit is 0.
    return (10 - sum % 10) % 10;
}

// The eleven UPC-A digits that a six-digit UPC-E (number system 0) stands for.
void expandUpcE(const uint8_t* e, uint8_t* a) {
    static const uint8_t zero = '0';
    // Filling with '0' first means the branches below write only the digits that carry data; a[0]
    // keeps the number system 0.
    std::memset(a, zero, 11);
    const int last = e[5] - '0';
    a[1] = e[0];
    a[2] = e[1];
    // The last digit tells where the zeros were dropped: 123450 becomes 01200000345, while 123456
    // becomes 01234500006. The caller has checked that all six characters are digits.
    if (last <= 2) {
        a[3] = e[5];
        a[8] = e[2];
        a[9] = e[3];
        a[10] = e[4];
    } else if (last == 3) {
        a[3] = e[2];
        a[9] = e[3];
        a[10] = e[4];
    } else if (last == 4) {
        a[3] = e[2];
        a[4] = e[3];
        a[10] = e[4];
    } else {
        a[3] = e[2];
        a[4] = e[3];
        a[5] = e[4];
        a[10] = e[5];
    }
}

void darkModule(uint8_t* row, int32_t x0, int32_t mw, int32_t module) {
    std::memset(row + x0 + module * mw, 0, size_t(mw));
}

// One digit of four elements from module `module`; barFirst chooses R codes
// (bar, space, bar, space) over L/G codes (space, bar, space, bar).
void drawDigit(uint8_t* row, int32_t x0, int32_t mw, int32_t module, const uint8_t q[4], bool barFirst) {
    int32_t x = x0 + module * mw;
    for (int k = 0; k < 4; ++k) {
        const int32_t run = q[k] * mw;
        // Only dark elements are written, so the row must already be light; x moves on over light
        // elements too.
        if ((k % 2 == 0) == barFirst) std::memset(row + x, 0, size_t(run));
        x += run;
    }
}

std::string digitsOf(const char* s, int first, int count) { return std::string(s + first, size_t(count)); }

}  // namespace

int32_t LinearEAN::widthInModules(const DecodedText& text) const {
    if (text.length > 10) return 123;
    if (text.length >= 7) return 95;
    return 79;
}

bool LinearEAN::evaluateControlSum(DecodedText& text) {
    if (text.type < kBarcodeEAN8 || text.type > kBarcodeUPCA) return false;
    // The type indexes the table, so the range test above has to come first.
    const int32_t n = EanTables::eanTypeTable[text.type].dataDigits;
    if (!text.chars || text.length < n || text.textLength() < n) return false;
    int check;
    if (text.type == kBarcodeUPCE) {
        // The UPC-E check digit is that of the UPC-A number the symbol stands for.
        for (int i = 0; i < 6; ++i)
            if (!isDigit(text.chars[i])) return false;
        uint8_t expanded[11];
        expandUpcE(text.chars, expanded);
        check = checkDigitOf(expanded, 11);
    } else {
        check = checkDigitOf(text.chars, n);
    }
    if (check < 0) return false;
    // The check digit goes right behind the data digits and a terminator after it, overwriting a
    // check digit the caller may have supplied. The length changes only once both writes have
    // succeeded.
    if (!text.setChar(n, uint8_t('0' + check)) || !text.setChar(n + 1, 0)) {
        logPrint("ERROR", currentLogger(), "jni/../../src/LinearEAN", 910, "evaluateControlSum",
                 "Evaluated size of EAN finding patterns are too far from estimated. control sum not set\n");
        return false;
    }
    text.length = n + 1;
    return true;
}

bool LinearEAN::renderBars(DecodedText& text, Size16 size, uint8_t* row) {
    if (!row || !text.chars) return false;
    // Must be taken before evaluateControlSum lengthens the text: a six-digit UPC-E counts 79
    // modules here, but with its check digit it would have length 7 and count 95.
    const int32_t m = widthInModules(text);
    text.moduleCount = m;
    if (m > int32_t(size.width)) return false;
    if (!evaluateControlSum(text)) return false;

    const int32_t len = text.length;
    if (len >= 13)
        text.type = kBarcodeEAN13;
    else if (len == 12)
        text.type = text.type == kBarcodeUPCA ? kBarcodeUPCA : kBarcodeEAN13;
    else if (len >= 8)
        text.type = kBarcodeEAN8;
    else if (len == 7)
        text.type = kBarcodeUPCE;
    else
        return false;
    return drawBars(text, size, row);
}

bool LinearEAN::drawBars(DecodedText& text, Size16 size, uint8_t* row) {
    using namespace EanTables;
    const uint32_t type = text.type;
    // Relies on moduleCount, which renderBars sets; zero would divide by zero below.
    if (type < kBarcodeEAN8 || type > kBarcodeUPCA || text.moduleCount <= 0) return false;
    const EanTypeInfo& info = eanTypeTable[type];
    const int32_t w = size.width;
    const int32_t m = text.moduleCount;
    const int32_t mw = w / m;
    if (mw < 1) return false;
    std::memset(row, 255, size_t(w));
    // Modules are whole pixels, and the pixels left over are split between both sides. Width 300
    // with 123 modules gives mw = 2, 54 pixels over, and x0 = 28 + 27 = 55.
    const int32_t x0 = kQuietModules * mw + (w - mw * m) / 2;

    // The digit string: EAN-13 as it stands, the others behind a leading "0".
    const int32_t t = info.textLength;
    char s[16] = {};
    if (type == kBarcodeEAN13) {
        std::memcpy(s, text.chars, size_t(t));
    } else {
        s[0] = '0';
        std::memcpy(s + 1, text.chars, size_t(t - 1));
    }
    // Every character is subtracted from '0' to index the pattern tables below, so a non-digit has
    // to be refused here.
    for (int32_t i = 0; i < t; ++i)
        if (!isDigit(uint8_t(s[i]))) return false;

    darkModule(row, x0, mw, 0);
    darkModule(row, x0, mw, 2);
    leadX = x0;
    leftX = x0 + 3 * mw + 1;

    const int32_t k = info.dataElements / 4;
    // UPC-E carries its check digit, s[7], only in the parity of its six digits, as EAN-13 does
    // its first digit. The leading "0" gives EAN-8 and UPC-A the parity of first digit 0.
    const uint32_t parity = type == kBarcodeUPCE ? upcEParity[s[7] - '0'] : ean13FirstDigitParity[s[0] - '0'];
    for (int32_t i = 0; i < k; ++i) {
        const uint8_t* q = eanDigitWidths[s[i + 1] - '0'];
        // The highest of the k bits belongs to the first digit: with k = 6, digit 0 tests bit 5. A
        // set bit selects the G pattern, which is the L widths in reverse order.
        if ((parity >> (k - 1 - i)) & 1u) {
            const uint8_t g[4] = {q[3], q[2], q[1], q[0]};
            drawDigit(row, x0, mw, 3 + 7 * i, g, false);
        } else {
            drawDigit(row, x0, mw, 3 + 7 * i, q, false);
        }
    }
    // First module after the left digits; the guards and right digits are placed relative to it.
    const int32_t p = 3 + 7 * k;

    const int32_t g = 7 * mw;
    text.captionCharWidth = g;
    // UPC-A sets its first and last digits apart from the two groups of five, so the left group
    // starts one digit width further right.
    if (type == kBarcodeUPCA) {
        leadText = digitsOf(s, 1, 1);
        leadX = x0 - g / 3;
        leftText = digitsOf(s, 2, 5);
        leftX += g;
    } else {
        leadText = digitsOf(s, 0, 1);
        leadX = x0 - g;
        leftText = digitsOf(s, 1, k);
    }

    // UPC-E has no right half: a six-module end guard with three bars closes the symbol.
    if (type == kBarcodeUPCE) {
        darkModule(row, x0, mw, p + 1);
        darkModule(row, x0, mw, p + 3);
        darkModule(row, x0, mw, p + 5);
        rightX = 0;
        trailX = 0;
        return true;
    }

    darkModule(row, x0, mw, p + 1);
    darkModule(row, x0, mw, p + 3);
    rightX = x0 + 3 * mw + 1 + (7 * k + 4) * mw;
    // Counts the digits left after the first half: 13 - 2 - 6 = 5 for UPC-A, whose last digit goes
    // to trailText, and 13 - 1 - 6 = 6 for EAN-13.
    rightText = digitsOf(s, k + 1, type == kBarcodeUPCA ? t - 2 - k : t - 1 - k);
    for (int32_t i = 0; i < k; ++i) drawDigit(row, x0, mw, p + 5 + 7 * i, eanDigitWidths[s[k + 1 + i] - '0'], true);
    if (type == kBarcodeUPCA) {
        trailX = rightX + 6 * g;
        trailText = digitsOf(s, t - 1, 1);
    } else {
        trailX = 0;
    }
    darkModule(row, x0, mw, p + 5 + 7 * k);
    darkModule(row, x0, mw, p + 7 + 7 * k);
    return true;
}

bool LinearEAN::renderSymbol(DecodedText& text, Size16 size, uint8_t* image) {
    if (!imageUsable(image, size, "renderSymbol")) return false;
    // Draws only the first image row and sets the caption positions and character width used
    // below; repeatRow then copies that row downwards.
    if (!renderBars(text, size, image)) return false;
    const int32_t height = size.height;
    const int32_t g = text.captionCharWidth;
    const int32_t captionHeight = int16_t((3 * g) / 2);
    // Bars reach about halfway into the caption band, so those not covered by a caption group,
    // such as the guards, stand longer. With g = 14 and height 100, the caption is 21 high and
    // starts at row 79, the bars end at row 90, and clearing starts at row 76.
    const int32_t barRows = height - captionHeight / 2;
    if (!(barRows > 2 * captionHeight && captionFlag && captionRenderingAvailable())) {
        repeatRow(image, size, height);
        return true;
    }
    repeatRow(image, size, barRows);
    const int32_t captionTop = height - captionHeight;
    const int32_t gapTop = captionTop - (captionHeight - 1) / 8 - 1;

    struct Group {
        int32_t x;
        const std::string* text;
    };
    Group groups[4];
    int count = 0;
    switch (text.type) {
        case kBarcodeEAN13:
            groups[count++] = {leadX, &leadText};
            groups[count++] = {leftX, &leftText};
            groups[count++] = {rightX, &rightText};
            break;
        case kBarcodeUPCA:
            groups[count++] = {leadX, &leadText};
            groups[count++] = {leftX, &leftText};
            groups[count++] = {rightX, &rightText};
            groups[count++] = {trailX, &trailText};
            break;
        // The leading "0" of EAN-8 is only a filler, so leadText is not shown.
        case kBarcodeEAN8:
            groups[count++] = {leftX, &leftText};
            groups[count++] = {rightX, &rightText};
            break;
        default:
            groups[count++] = {leftX, &leftText};
            break;
    }
    const int32_t width = size.width;
    for (int i = 0; i < count; ++i) {
        const int32_t x = groups[i].x;
        const int32_t groupWidth = uint16_t(int32_t(groups[i].text->size()) * g);
        // Clear the gap above the caption, clipped to the image.
        const int32_t from = x < 0 ? 0 : x;
        // A group may begin left of the image or end beyond it, as leadX lies outside the bars;
        // the clearing must stay within its row.
        const int32_t to = x + groupWidth > width ? width : x + groupWidth;
        for (int32_t r = gapTop < 0 ? 0 : gapTop; r < captionTop; ++r)
            if (to > from) std::memset(image + size_t(r) * size_t(width) + size_t(from), 255, size_t(to - from));
        if (!drawCaption(groups[i].text->c_str(), x, captionTop, Size16(groupWidth, captionHeight), image, size))
            return false;
    }
    return true;
}
