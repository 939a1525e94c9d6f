/* Reads the barcodes of a gray image file through the library's C interface
 * and prints each code's type, text and outline.
 *
 *   quel_scan IMAGE.pgm [TARGET [MODE]]
 *
 * IMAGE is a binary 8-bit PGM (P5) file. TARGET is the recognizer's mask of
 * symbologies (default 3: linear codes and QR; add 4 for Micro QR, 8 for
 * EAN/UPC add-ons, 32 for DataMatrix); MODE its detection mode (default 0:
 * no tracking). The outline is the four corners of the code in pixels. The
 * exit status is 0 when at least one code was read, 1 when none was, 2 for a
 * bad argument or file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quel_barcode.h"

/* Reads one header number of a PGM file, skipping white space and comments. */
static int readNumber(FILE* f, long* value) {
    int c = fgetc(f);
    for (;;) {
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = fgetc(f);
        if (c != '#') break;
        while (c != '\n' && c != EOF) c = fgetc(f);
    }
    if (c < '0' || c > '9') return 0;
    long v = 0;
    while (c >= '0' && c <= '9') {
        if (v > 100000) return 0;
        v = v * 10 + (c - '0');
        c = fgetc(f);
    }
    *value = v;
    return 1; /* the single white-space character after the number is consumed */
}

static unsigned char* readPgm(const char* path, int* width, int* height) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    unsigned char* pixels = NULL;
    long w = 0, h = 0, maxval = 0;
    if (fgetc(f) == 'P' && fgetc(f) == '5' && readNumber(f, &w) && readNumber(f, &h) && readNumber(f, &maxval) &&
        w > 0 && h > 0 && w <= 65535 && h <= 65535 && maxval > 0 && maxval < 256) {
        size_t bytes = (size_t)w * (size_t)h;
        pixels = (unsigned char*)malloc(bytes);
        if (pixels && fread(pixels, 1, bytes, f) != bytes) {
            free(pixels);
            pixels = NULL;
        }
    }
    fclose(f);
    *width = (int)w;
    *height = (int)h;
    return pixels;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s IMAGE.pgm [TARGET [MODE]]\n", argv[0]);
        return 2;
    }
    int width = 0, height = 0;
    unsigned char* pixels = readPgm(argv[1], &width, &height);
    if (!pixels) {
        fprintf(stderr, "cannot read %s as a binary 8-bit PGM file\n", argv[1]);
        return 2;
    }
    const int target = argc > 2 ? atoi(argv[2]) : 3;
    const int mode = argc > 3 ? atoi(argv[3]) : 0;
    quel_barcode_recognizer recognizer = quel_vision_barcode_recognizer_init(mode, target);
    if (!recognizer) {
        fprintf(stderr, "the recognizer cannot be created\n");
        free(pixels);
        return 2;
    }
    int status = 2;
    if (quel_vision_barcode_recognizer_set_image_size(recognizer, width, height) != 0) {
        fprintf(stderr, "the frame size %dx%d is not supported\n", width, height);
    } else {
        /* A negative result is the detector's reason for reading nothing (or
         * -1 for a refused call); the object count is then 0. */
        quel_vision_barcode_recognizer_process(recognizer, pixels);
        const int count = quel_vision_barcode_recognizer_get_recognized_object_count(recognizer);
        for (int i = 0; i < count; ++i) {
            const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(recognizer, i);
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(recognizer, i);
            printf("%s\t%s", type ? type : "CODE93", text ? text : "");
            float corners[8];
            if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(recognizer, i, corners) == 0) {
                /* The corners come in camera-plane units: centred, scaled by the longer side. */
                const float s = (float)(width > height ? width : height);
                printf("\t");
                for (int k = 0; k < 4; ++k)
                    printf("%s%.1f,%.1f", k ? " " : "", corners[2 * k] * s + 0.5f * width,
                           corners[2 * k + 1] * s + 0.5f * height);
            }
            printf("\n");
        }
        printf("%d code%s\n", count, count == 1 ? "" : "s");
        status = count > 0 ? 0 : 1;
    }
    quel_vision_barcode_recognizer_release(recognizer);
    free(pixels);
    return status;
}
