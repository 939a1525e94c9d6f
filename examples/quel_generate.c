/* Writes a generated barcode to a binary PGM file through the library's C
 * interface.
 *
 *   quel_generate OUTPUT.pgm qr TEXT [LEVEL]    QR symbol in byte mode; LEVEL L, M, Q, H or 0-3 (default M)
 *   quel_generate OUTPUT.pgm TYPE TEXT          linear symbol: ean8, ean13, upce, upca, itf, code39, code128
 *   quel_generate --help
 *
 * Prints "OUTPUT.pgm: WIDTHxHEIGHT" once the file is written. Exit status: 0
 * written, 1 the file cannot be written, 2 a bad argument (unknown TYPE or
 * LEVEL, a TEXT that the symbology cannot hold, arguments missing or left
 * over). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quel_barcode.h"

static const char* gProgram = "quel_generate";

/* The linear symbologies: the tool's name, the interface's type, what the text holds. */
static const struct {
    const char* name;
    int type;
    const char* text;
} kLinear[] = {
    {"ean8", 2, "7 digits (the check digit is computed)"},
    {"ean13", 3, "12 digits (the check digit is computed)"},
    {"upce", 4, "6 digits (number system 0; the check digit is computed)"},
    {"upca", 5, "11 digits (the check digit is computed)"},
    {"itf", 6, "digits"},
    {"code39", 7, "digits, upper-case letters, space and - . $ / + %"},
    {"code128", 8, NULL},
};
#define LINEAR_COUNT (sizeof kLinear / sizeof kLinear[0])

static void usage(FILE* out, int full) {
    fprintf(out,
            "usage: %s OUTPUT.pgm qr TEXT [LEVEL]\n"
            "       %s OUTPUT.pgm ean8|ean13|upce|upca|itf|code39|code128 TEXT\n",
            gProgram, gProgram);
    if (!full) {
        fprintf(out, "%s --help tells more\n", gProgram);
        return;
    }
    fprintf(out,
            "Writes a barcode as a binary 8-bit PGM file: a QR symbol in byte mode (4 pixels a module;\n"
            "LEVEL L, M, Q, H or 0 to 3, default M) or a linear symbol (1 pixel a module).\n"
            "Exit status: 0 written, 1 the file cannot be written, 2 bad argument.\n");
}

static int writePgm(const char* path, const ImageHandle* image) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    int ok = fprintf(f, "P5\n%u %u\n255\n", image->width, image->height) > 0 &&
             fwrite(image->data, 1, image->size, f) == image->size;
    return fclose(f) == 0 && ok;
}

/* The error correction level of L, M, Q, H or 0 to 3 (the interface's 0 L, 1 M, 2 Q, 3 H); -1 for any other text. */
static int parseLevel(const char* text) {
    static const char kLetters[] = "LMQH";
    if (text[0] != '\0' && text[1] == '\0') {
        for (int i = 0; i < 4; ++i)
            if (text[0] == kLetters[i] || text[0] == kLetters[i] + ('a' - 'A') || text[0] == '0' + i) return i;
    }
    return -1;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout, 1);
            return 0;
        }
    }
    if (argc < 4) {
        usage(stderr, 0);
        return 2;
    }
    const char* output = argv[1];
    const char* kind = argv[2];
    const char* text = argv[3];
    const int isQr = strcmp(kind, "qr") == 0;
    size_t linear = LINEAR_COUNT;
    for (size_t i = 0; i < LINEAR_COUNT; ++i)
        if (strcmp(kind, kLinear[i].name) == 0) linear = i;
    if (!isQr && linear == LINEAR_COUNT) {
        fprintf(stderr, "%s: TYPE '%s' is not one of qr, ean8, ean13, upce, upca, itf, code39, code128\n", gProgram,
                kind);
        return 2;
    }
    if (argc > (isQr ? 5 : 4)) {
        fprintf(stderr, "%s: too many arguments: '%s' after %s\n", gProgram, argv[isQr ? 5 : 4],
                isQr ? "LEVEL" : "TEXT (only qr takes a LEVEL)");
        return 2;
    }
    if (!*text) {
        fprintf(stderr, "%s: TEXT is empty\n", gProgram);
        return 2;
    }
    int level = 1;
    if (isQr && argc > 4 && (level = parseLevel(argv[4])) < 0) {
        fprintf(stderr, "%s: LEVEL '%s' is not one of L, M, Q, H or 0, 1, 2, 3\n", gProgram, argv[4]);
        return 2;
    }

    quel_barcode_generator generator = quel_vision_barcode_generator_init();
    if (!generator) {
        fprintf(stderr, "%s: the generator cannot be made\n", gProgram);
        return 2;
    }
    ImageHandle* image =
        isQr ? quel_vision_barcode_generator_create_qr_image(generator, text, 1, level, 0)
             : quel_vision_barcode_generator_create_barcode_image(generator, text, kLinear[linear].type, 0);
    int status = 2;
    if (!image) {
        if (isQr)
            fprintf(stderr, "%s: the text does not fit a QR symbol at level %c\n", gProgram, "LMQH"[level]);
        else if (kLinear[linear].text)
            fprintf(stderr, "%s: the text cannot be encoded as %s, which takes %s\n", gProgram, kind,
                    kLinear[linear].text);
        else
            fprintf(stderr, "%s: the text cannot be encoded as %s\n", gProgram, kind);
    } else if (!writePgm(output, image)) {
        fprintf(stderr, "%s: cannot write '%s': %s\n", gProgram, output, strerror(errno));
        status = 1;
    } else {
        printf("%s: %ux%u\n", output, image->width, image->height);
        status = 0;
    }
    if (image) {
        free(image->data);
        free(image->description);
        free(image);
    }
    quel_vision_barcode_generator_release(generator);
    return status;
}
