/* Reads the barcodes of a gray image file through the library's C interface
 * and prints each code's type, text and outline.
 *
 *   quel_scan IMAGE.pgm [TARGET [MODE]]
 *   quel_scan --help
 *
 * IMAGE is a binary 8-bit PGM (P5) file. TARGET is the recognizer's mask of
 * symbologies, 0 to 63 (default 3: linear codes and QR); MODE its detection
 * mode, 0 to 1794 (default 0: no tracking). Both are decimal or 0x-prefixed
 * hexadecimal numbers.
 *
 * Output: one line per code, "TYPE<tab>TEXT<tab>X0,Y0 X1,Y1 X2,Y2 X3,Y3" (the
 * outline's four corners in pixels; left out when the code has none), then
 * "N code(s)". In TEXT a backslash, a tab, a newline and a carriage return
 * are written \\, \t, \n and \r, other control characters and bytes that are
 * not UTF-8 as \xNN, so every code takes one line.
 *
 * Exit status: 0 when at least one code was read, 1 when none was, 2 for a
 * bad argument, a file that cannot be read or a recognizer that cannot be
 * made (the message on standard error says why). */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quel_barcode.h"

#define TARGET_MAX 63
#define MODE_MAX 0x702

static const char* gProgram = "quel_scan";

/* The usage line, and with full the meaning of the arguments and results. */
static void usage(FILE* out, int full) {
    fprintf(out, "usage: %s IMAGE.pgm [TARGET [MODE]]\n", gProgram);
    if (!full) {
        fprintf(out, "%s --help tells more\n", gProgram);
        return;
    }
    fprintf(out,
            "Reads the barcodes of a binary 8-bit PGM (P5) image.\n"
            "  TARGET  symbologies, 0 to 63 (default 3): the sum of 1 linear (EAN, UPC, Code 128,\n"
            "          Code 39, Code 93, Interleaved 2 of 5), 2 QR, 4 Micro QR, 8 EAN/UPC add-ons,\n"
            "          16 the template reader of EAN-13/UPC-A instead of the linear reader,\n"
            "          32 DataMatrix; 0 means 3\n"
            "  MODE    detection mode, 0 to 1794 (0x702; default 0): 1 or 2 track (of no use on one\n"
            "          image), 0x100 reports codes found but not decoded, 0x200 writes debug files\n"
            "          into the working directory, 0x400 fits polynomial warps to QR codes\n"
            "Prints TYPE<tab>TEXT<tab>OUTLINE per code, then the count. Exit status: 0 codes read,\n"
            "1 none read, 2 bad argument or unreadable file.\n");
}

/* Reads a whole decimal or 0x-prefixed hexadecimal number from 0 to max. */
static int parseNumber(const char* text, long max, int* value) {
    int base = 10;
    const char* digits = text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text + 2;
    }
    if (!*digits) return 0;
    long v = 0;
    for (const char* c = digits; *c; ++c) {
        int d;
        if (*c >= '0' && *c <= '9')
            d = *c - '0';
        else if (base == 16 && *c >= 'a' && *c <= 'f')
            d = *c - 'a' + 10;
        else if (base == 16 && *c >= 'A' && *c <= 'F')
            d = *c - 'A' + 10;
        else
            return 0;
        v = v * base + d;
        if (v > max) return 0;
    }
    *value = (int)v;
    return 1;
}

/* Refuses an argument that is no number from 0 to max; exit status 2. */
static int badNumber(const char* name, const char* text, const char* accepted) {
    FILE* f = fopen(text, "rb");
    const int isFile = f != NULL;
    if (f) fclose(f);
    fprintf(stderr, "%s: %s '%s' is not %s%s\n", gProgram, name, text, accepted,
            isFile ? "; one image is read at a time" : "");
    return 2;
}

/* Reads one header number of a PGM file, skipping white space and comments;
 * the single white-space character after it is consumed. */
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
        if (v > 1000000) return 0;
        v = v * 10 + (c - '0');
        c = fgetc(f);
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;
    *value = v;
    return 1;
}

/* The pixels of a binary 8-bit PGM file, or null after a message that names
 * the reason. */
static unsigned char* readPgm(const char* path, int* width, int* height) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot open '%s': %s\n", gProgram, path, strerror(errno));
        return NULL;
    }
    unsigned char* pixels = NULL;
    long w = 0, h = 0, maxval = 0;
    const int c0 = fgetc(f), c1 = fgetc(f);
    if (c0 == EOF && ferror(f)) {
        fprintf(stderr, "%s: cannot read '%s': %s\n", gProgram, path, strerror(errno));
    } else if (c0 == EOF) {
        fprintf(stderr, "%s: '%s' is empty\n", gProgram, path);
    } else if (c0 != 'P' || c1 != '5') {
        if (c0 == 'P' && c1 == '2')
            fprintf(stderr, "%s: '%s' is a text (P2) PGM file; only binary (P5) PGM files are read\n", gProgram, path);
        else
            fprintf(stderr, "%s: '%s' is not a PGM file (a binary PGM file starts with P5)\n", gProgram, path);
    } else if (!readNumber(f, &w) || !readNumber(f, &h) || !readNumber(f, &maxval) || maxval > 65535) {
        fprintf(stderr, "%s: '%s' has a malformed PGM header (P5, width, height, maximum value)\n", gProgram, path);
    } else if (maxval > 255) {
        fprintf(stderr, "%s: '%s' is a 16-bit PGM file (maximum value %ld); only 8-bit files (up to 255) are read\n",
                gProgram, path, maxval);
    } else if (maxval < 1) {
        fprintf(stderr, "%s: '%s' has the maximum value 0 (1 to 255 are read)\n", gProgram, path);
    } else if (w < 1 || h < 1 || w > 65535 || h > 65535) {
        fprintf(stderr, "%s: '%s' is %ld x %ld pixels (sides from 1 to 65535 are read)\n", gProgram, path, w, h);
    } else {
        const size_t bytes = (size_t)w * (size_t)h;
        pixels = (unsigned char*)malloc(bytes);
        if (!pixels) {
            fprintf(stderr, "%s: no memory for the %ld x %ld pixels of '%s'\n", gProgram, w, h, path);
        } else {
            const size_t got = fread(pixels, 1, bytes, f);
            if (got != bytes) {
                if (ferror(f))
                    fprintf(stderr, "%s: cannot read '%s': %s\n", gProgram, path, strerror(errno));
                else
                    fprintf(stderr, "%s: '%s' is truncated: %zu of its %zu pixel bytes are there\n", gProgram, path,
                            got, bytes);
                free(pixels);
                pixels = NULL;
            }
        }
    }
    fclose(f);
    *width = (int)w;
    *height = (int)h;
    return pixels;
}

/* The length of the UTF-8 sequence at s (shortest form, no surrogates, at
 * most U+10FFFF), or 0 when the bytes there are not UTF-8. */
static int utf8Length(const unsigned char* s) {
    const unsigned char c = s[0];
    int n;
    unsigned long min, v;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, min = 0x80, v = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, min = 0x800, v = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, min = 0x10000, v = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return n;
}

/* Writes a decoded text on one line: see the output format above. */
static void printEscaped(const char* text) {
    const unsigned char* s = (const unsigned char*)text;
    while (*s) {
        const unsigned char c = *s;
        if (c == '\\') {
            fputs("\\\\", stdout);
        } else if (c == '\t') {
            fputs("\\t", stdout);
        } else if (c == '\n') {
            fputs("\\n", stdout);
        } else if (c == '\r') {
            fputs("\\r", stdout);
        } else if (c < 0x20 || c == 0x7F) {
            printf("\\x%02x", c);
        } else if (c >= 0x80) {
            const int n = utf8Length(s);
            if (n == 0) {
                printf("\\x%02x", c);
            } else {
                fwrite(s, 1, (size_t)n, stdout);
                s += n;
                continue;
            }
        } else {
            putchar(c);
        }
        ++s;
    }
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout, 1);
            return 0;
        }
    }
    if (argc < 2 || argc > 4) {
        if (argc > 4) fprintf(stderr, "%s: too many arguments: '%s' after MODE\n", gProgram, argv[4]);
        usage(stderr, 0);
        return 2;
    }
    if (argv[1][0] == '-' && argv[1][1] != '\0') {
        fprintf(stderr, "%s: unknown option '%s' (--help, -h)\n", gProgram, argv[1]);
        return 2;
    }
    int target = 3, mode = 0;
    if (argc > 2 && !parseNumber(argv[2], TARGET_MAX, &target))
        return badNumber("TARGET", argv[2],
                         "a symbology mask from 0 to 63 (1 linear, 2 QR, 4 Micro QR, 8 add-ons, 16 template reader, "
                         "32 DataMatrix)");
    if (argc > 3 && !parseNumber(argv[3], MODE_MAX, &mode))
        return badNumber("MODE", argv[3], "a detection mode from 0 to 1794 (0x702)");

    int width = 0, height = 0;
    unsigned char* pixels = readPgm(argv[1], &width, &height);
    if (!pixels) return 2;
    quel_barcode_recognizer recognizer = quel_vision_barcode_recognizer_init(mode, target);
    if (!recognizer) {
        fprintf(stderr, "%s: the recognizer cannot be made with target %d and mode %d (the library's log says why)\n",
                gProgram, target, mode);
        free(pixels);
        return 2;
    }
    int status = 2;
    if (quel_vision_barcode_recognizer_set_image_size(recognizer, width, height) != 0) {
        fprintf(stderr, "%s: the recognizer does not take %d x %d frames (7 x 7 to 10240 x 7680, either way round)\n",
                gProgram, width, height);
    } else {
        /* A negative result is the detector's reason for reading nothing (or
         * -1 for a refused call); the object count is then 0. */
        quel_vision_barcode_recognizer_process(recognizer, pixels);
        const int count = quel_vision_barcode_recognizer_get_recognized_object_count(recognizer);
        for (int i = 0; i < count; ++i) {
            const char* type = quel_vision_barcode_recognizer_get_recognized_object_type(recognizer, i);
            const char* text = quel_vision_barcode_recognizer_get_recognized_object_text(recognizer, i);
            printf("%s\t", type ? type : "?");
            printEscaped(text ? text : "");
            float corners[8];
            if (quel_vision_barcode_recognizer_get_recognized_object_rectangle(recognizer, i, corners) == 0) {
                /* Camera plane to pixels: centred, times F times the longer side;
                 * F is 1 here, as the field of view is not set. */
                const float focalFactor = 1.0f;
                const float s = focalFactor * (float)(width > height ? width : height);
                printf("\t");
                for (int k = 0; k < 4; ++k)
                    printf("%s%.1f,%.1f", k ? " " : "", corners[2 * k] * s + 0.5f * width,
                           corners[2 * k + 1] * s + 0.5f * height);
            }
            printf("\n");
        }
        printf("%d code%s\n", count < 0 ? 0 : count, count == 1 ? "" : "s");
        status = count > 0 ? 0 : 1;
    }
    quel_vision_barcode_recognizer_release(recognizer);
    free(pixels);
    return status;
}
