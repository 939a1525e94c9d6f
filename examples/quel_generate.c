/* Writes a generated barcode to a binary PGM file through the library's C
 * interface.
 *
 *   quel_generate OUTPUT.pgm qr TEXT [LEVEL]    QR symbol in byte mode, level 0-3 (L, M, Q, H)
 *   quel_generate OUTPUT.pgm TYPE TEXT          linear symbol: ean8, ean13, upce, upca, itf, code39, code128
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quel_barcode.h"

static int linearType(const char* name) {
    static const char* const names[] = {"ean8", "ean13", "upce", "upca", "itf", "code39", "code128"};
    for (int i = 0; i < 7; ++i)
        if (strcmp(name, names[i]) == 0) return i + 2;
    return 0;
}

static int writePgm(const char* path, const ImageHandle* image) {
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    int ok = fprintf(f, "P5\n%u %u\n255\n", image->width, image->height) > 0 &&
             fwrite(image->data, 1, image->size, f) == image->size;
    return fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT.pgm qr TEXT [LEVEL] | %s OUTPUT.pgm ean8|ean13|upce|upca|itf|code39|code128 TEXT\n",
                argv[0], argv[0]);
        return 2;
    }
    const int isQr = strcmp(argv[2], "qr") == 0;
    const int type = isQr ? 1 : linearType(argv[2]);
    if (!type) {
        fprintf(stderr, "unknown symbology: %s\n", argv[2]);
        return 2;
    }
    quel_barcode_generator generator = quel_vision_barcode_generator_init();
    if (!generator) return 1;
    ImageHandle* image = isQr ? quel_vision_barcode_generator_create_qr_image(generator, argv[3], 1,
                                                                              argc > 4 ? atoi(argv[4]) : 1, 0)
                              : quel_vision_barcode_generator_create_barcode_image(generator, argv[3], type, 0);
    int status = 1;
    if (!image) {
        fprintf(stderr, "the text cannot be encoded as %s\n", argv[2]);
    } else if (!writePgm(argv[1], image)) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
    } else {
        printf("%s: %ux%u\n", argv[1], image->width, image->height);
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
