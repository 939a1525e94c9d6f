/* A user of the installed library: generates a QR symbol through the public
 * C interface and checks its size. */
#include <stdio.h>
#include <stdlib.h>

#include <quel_barcode.h>

int main(void) {
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    if (!g) return 1;
    ImageHandle* image = quel_vision_barcode_generator_create_qr_image(g, "DOWNSTREAM", 0, 0, 0);
    quel_vision_barcode_generator_release(g);
    if (!image || !image->data || image->width == 0 || image->width != image->height) return 2;
    printf("downstream: QR image %ux%u\n", image->width, image->height);
    free(image->data);
    free(image);
    return 0;
}
