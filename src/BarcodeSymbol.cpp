/*
 * Keeps the state common to a barcode symbol: its text, its type and the sizes of its image,
 * together with the QR capacity tables. The symbols share one mask table, which the first
 * constructor builds and the last destructor frees, with a count of live symbols deciding both.
 * The table's pointer is therefore valid only while some symbol lives. Width and height are
 * computed on demand from type, side, pixel size and aspect, so those fields must be set before
 * either is asked for.
 */
#include "BarcodeSymbol.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "QrLayout.h"
#include "qor/Logger.h"
#include "qor/Mutex.h"

namespace {

// Indexed directly by the barcode type number, so the order must follow the kBarcode constants:
// entry 9 is "MicroQR" because kBarcodeMicroQR is 9.
const char* const kTypeNames[kBarcodeTypeNameCount] = {"None",   "QR",     "EAN8",    "EAN13",   "UPCE",       "UPCA",
                                                       "CODE25", "CODE39", "CODE128", "MicroQR", "DataMatrix", "CODE93"};

// Capacities by [version - 1][level]: numeric and alphanumeric characters and
// data codewords.
const uint16_t kNumericCapacity[40][4] = {
    {41, 34, 27, 17}, {77, 63, 48, 34}, {127, 101, 77, 58}, {187, 149, 111, 82},
    {255, 202, 144, 106}, {322, 255, 178, 139}, {370, 293, 207, 154}, {461, 365, 259, 202},
    {552, 432, 312, 235}, {652, 513, 364, 288}, {772, 604, 427, 331}, {883, 691, 489, 374},
    {1022, 796, 580, 427}, {1101, 871, 621, 468}, {1250, 991, 703, 530}, {1408, 1082, 775, 602},
    {1548, 1212, 876, 674}, {1725, 1346, 948, 746}, {1903, 1500, 1063, 813}, {2061, 1600, 1159, 919},
    {2232, 1708, 1224, 969}, {2409, 1872, 1358, 1056}, {2620, 2059, 1468, 1108}, {2812, 2188, 1588, 1228},
    {3057, 2395, 1718, 1286}, {3283, 2544, 1804, 1425}, {3517, 2701, 1933, 1501}, {3669, 2857, 2085, 1581},
    {3909, 3035, 2181, 1677}, {4158, 3289, 2358, 1782}, {4417, 3486, 2473, 1897}, {4686, 3693, 2670, 2022},
    {4965, 3909, 2805, 2157}, {5253, 4134, 2949, 2301}, {5529, 4343, 3081, 2361}, {5836, 4588, 3244, 2524},
    {6153, 4775, 3417, 2625}, {6479, 5039, 3599, 2735}, {6743, 5313, 3791, 2927}, {7089, 5596, 3993, 3057},
};
const uint16_t kAlphanumericCapacity[40][4] = {
    {25, 20, 16, 10}, {47, 38, 29, 20}, {77, 61, 47, 35}, {114, 90, 67, 50},
    {154, 122, 87, 64}, {195, 154, 108, 84}, {224, 178, 125, 93}, {279, 221, 157, 122},
    {335, 262, 189, 143}, {395, 311, 221, 174}, {468, 366, 259, 200}, {535, 419, 296, 227},
    {619, 483, 352, 259}, {667, 528, 376, 283}, {758, 600, 426, 321}, {854, 656, 470, 365},
    {938, 734, 531, 408}, {1046, 816, 574, 452}, {1153, 909, 644, 493}, {1249, 970, 702, 557},
    {1352, 1035, 742, 587}, {1460, 1134, 823, 640}, {1588, 1248, 890, 672}, {1704, 1326, 963, 744},
    {1853, 1451, 1041, 779}, {1990, 1542, 1094, 864}, {2132, 1637, 1172, 910}, {2223, 1732, 1263, 958},
    {2369, 1839, 1322, 1016}, {2520, 1994, 1429, 1080}, {2677, 2113, 1499, 1150}, {2840, 2238, 1618, 1226},
    {3009, 2369, 1700, 1307}, {3183, 2506, 1787, 1394}, {3351, 2632, 1867, 1431}, {3537, 2780, 1966, 1530},
    {3729, 2894, 2071, 1591}, {3927, 3054, 2181, 1658}, {4087, 3220, 2298, 1774}, {4296, 3391, 2420, 1852},
};
// Also the source of the byte-mode capacities, which qrCapacity derives by subtraction instead of
// keeping a fourth table.
const uint16_t kDataCodewords[40][4] = {
    {19, 16, 13, 9}, {34, 28, 22, 16}, {55, 44, 34, 26}, {80, 64, 48, 36},
    {108, 86, 62, 46}, {136, 108, 76, 60}, {156, 124, 88, 66}, {194, 154, 110, 86},
    {232, 182, 132, 100}, {274, 216, 154, 122}, {324, 254, 180, 140}, {370, 290, 206, 158},
    {428, 334, 244, 180}, {461, 365, 261, 197}, {523, 415, 295, 223}, {589, 453, 325, 253},
    {647, 507, 367, 283}, {721, 563, 397, 313}, {795, 627, 445, 341}, {861, 669, 485, 385},
    {932, 714, 512, 406}, {1006, 782, 568, 442}, {1094, 860, 614, 464}, {1174, 914, 664, 514},
    {1276, 1000, 718, 538}, {1370, 1062, 754, 596}, {1468, 1128, 808, 628}, {1531, 1193, 871, 661},
    {1631, 1267, 911, 701}, {1735, 1373, 985, 745}, {1843, 1455, 1033, 793}, {1955, 1541, 1115, 845},
    {2071, 1631, 1171, 901}, {2191, 1725, 1231, 961}, {2306, 1812, 1286, 986}, {2434, 1914, 1354, 1054},
    {2566, 1992, 1426, 1096}, {2702, 2102, 1502, 1142}, {2812, 2216, 1582, 1222}, {2956, 2334, 1666, 1276},
};

// The shared mask table and its owners. The count changes atomically; building
// and freeing the table happen under a lock so that symbols may be created and
// destroyed on any thread.
uint8_t* gMaskTable = nullptr;
// Atomic because instanceCount reads it without taking the lock; the changes themselves are made
// with the lock held.
std::atomic<uint32_t> gInstances{0};

// The mutex is a function-local static, so it is created on first use, exactly once even with
// several threads, and is ready for a symbol constructed during static initialisation.
Mutex& maskTableLock() {
    static Mutex* lock = [] {
        static Mutex m;
        Mutex::create(m);
        return &m;
    }();
    return *lock;
}

}  // namespace

// The unsigned comparison is the only bound needed, since the type cannot be negative.
const char* barcodeTypeName(uint32_t type) { return type < uint32_t(kBarcodeTypeNameCount) ? kTypeNames[type] : nullptr; }

// In byte mode the header takes 4 mode bits plus a count of 8 bits up to version 9 and 16 bits
// from version 10, so 12 or 20 bits cost 2 or 3 whole bytes. At level 0, version 9 gives 232 - 2 =
// 230 and version 10 gives 274 - 3 = 271.
int32_t qrCapacity(int mode, int version, int level) {
    if (version < 1 || version > 40 || level < 0 || level > 3) return 0;
    switch (mode) {
        case 1:
            return kNumericCapacity[version - 1][level];
        case 2:
            return kAlphanumericCapacity[version - 1][level];
        case 3:
            return kDataCodewords[version - 1][level];
        default:
            return kDataCodewords[version - 1][level] - (version < 10 ? 2 : 3);
    }
}

BarcodeSymbol::BarcodeSymbol()
    : rsCodec(0),
      modulePixelSize(kDefaultPixelSize),
      dataLength(0),
      mode(0),
      mask(0),
      side(0),
      version(0),
      errorCorrection(0),
      moduleImage(nullptr),
      barcodeType(kBarcodeNone),
      aspect(1.0f) {
    std::memset(dataArea, 0, sizeof dataArea);
    std::memset(eccArea, 0, sizeof eccArea);
    std::memset(dataModuleMap, 0, sizeof dataModuleMap);
    std::memset(contentText, 0, sizeof contentText);
    MutexLock hold(maskTableLock());
    // Counting and building share one lock hold, so a second thread cannot see a count above zero
    // while the table is still unfilled.
    if (gInstances.fetch_add(1) == 0 || !gMaskTable) {
        gMaskTable = static_cast<uint8_t*>(std::malloc(size_t(kMaskPlanes) * kMatrixBytes));
        if (!gMaskTable) {
            // Without the table no symbol can be masked: this one is not made.
            QLOG_ERROR("Memory allocation failed %d bytes\n", kMaskPlanes * kMatrixBytes);
            // The destructor does not run for an object whose constructor throws, so the count has
            // to be taken back here or the table would never be freed.
            gInstances.fetch_sub(1);
            throw std::bad_alloc();
        }
        fillQrMaskTable(gMaskTable);
    }
}

BarcodeSymbol::~BarcodeSymbol() {
    std::free(moduleImage);
    MutexLock hold(maskTableLock());
    // fetch_sub returns the count before the decrement, so 1 means this was the last symbol.
    // Resetting the pointer lets a later symbol build the table anew.
    if (gInstances.fetch_sub(1) == 1) {
        std::free(gMaskTable);
        gMaskTable = nullptr;
    }
}

const uint8_t* BarcodeSymbol::maskTable() { return gMaskTable; }

uint32_t BarcodeSymbol::instanceCount() { return gInstances.load(); }

uint32_t BarcodeSymbol::symbolWidth() const {
    // The 8 extra modules are a light margin of 4 on each side: a side of 21 at 4 pixels per
    // module gives (21 + 8) * 4 = 116.
    if (barcodeType == kBarcodeQR && side != 0) return (side + 8) * modulePixelSize;
    return side;
}

uint32_t BarcodeSymbol::symbolHeight() const {
    float w = float(symbolWidth());
    return uint32_t(std::floor(std::fma(aspect, w, 0.5f)));
}

// The module image, the codeword areas, the data-module map, the pixel size and the aspect stay as
// they were.
void BarcodeSymbol::clear() {
    dataLength = 0;
    mode = 0;
    mask = 0;
    side = 0;
    version = 0;
    errorCorrection = 0;
    std::memset(contentText, 0, sizeof contentText);
    barcodeType = kBarcodeNone;
}

bool BarcodeSymbol::setContent(const char* text, uint32_t type) {
    if (!text) {
        clear();
        return false;
    }
    // The scan stops after kContentBytes, so an unterminated text is not read further; a result of
    // 7,093 means no NUL was found in time and the text is too long.
    size_t n = strnlen(text, kContentBytes);
    if (n > size_t(kMaxContentLength)) {
        QLOG_ERROR("Barcode text too long: more than %d bytes\n", kMaxContentLength);
        clear();
        return false;
    }
    std::memcpy(contentText, text, n);
    contentText[n] = '\0';
    barcodeType = type;
    return true;
}
