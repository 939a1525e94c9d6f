package com.zorvane.android.quel.vision;

/**
 * The barcode generator of libquel_barcode. The application loads the library
 * first ({@code System.loadLibrary("quel_barcode")}).
 *
 * <p>Texts are raw bytes; the encoders interpret them. The generated symbols
 * are {@link Image} handles of 8-bit gray images (format 6), owned by the
 * caller and ended with {@link Image#release}.
 */
public final class BarcodeGenerator {
    private BarcodeGenerator() {}

    /** A new generator handle (the name is not used), 0 when none is made. */
    public static native long init(String name);

    /** Ends a generator; 0 is allowed. */
    public static native void release(long handle);

    /**
     * A QR symbol of the text bytes: mode 1 byte, 2 UTF-8 byte (with flag
     * behind a byte-order mark), else alphanumeric; level 1 M, 2 Q, 3 H, else
     * L. The image handle, or 0 for a zero handle, a null or empty text and a
     * text the symbol cannot hold.
     */
    public static native long createQrImage(long handle, byte[] text, int mode, int level, boolean flag);

    /**
     * A linear barcode of the text bytes: type 2 EAN-8, 3 EAN-13, 4 UPC-E,
     * 5 UPC-A, 6 Interleaved 2 of 5, 7 Code 39, 8 Code 128. The image handle,
     * or 0.
     */
    public static native long createBarcodeImage(long handle, byte[] text, int type, boolean flag);
}
