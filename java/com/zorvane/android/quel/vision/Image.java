package com.zorvane.android.quel.vision;

/**
 * Pixel data shared with libquel_barcode: Java arrays that the library wraps,
 * and the images the generator returns. Each image is a native record handed
 * out as a long; it is backed by one Java array at a time (the one returned
 * last by {@link #getData} or {@link #convertToFormat}, else the array given
 * to {@link #init} or {@link #initInt}) and is ended once with
 * {@link #release} or {@link #releaseInt}.
 *
 * <p>Formats: 0 RGBA32, 1 BGRA32, 2 RGB24, 3 none, 4 RGB565, 5 GRAY32,
 * 6 GRAY8, 7 YUV2, 8 YVU9, 9 YUV420P, 10 YUV420SP, 11 YUV420P_WIDE,
 * 12 YUV420SP_WIDE, 13 YV16, 14 ARGB32, 15 ABGR32.
 */
public final class Image {
    private Image() {}

    /** An image over the array, which must hold {@link #bufferSize} bytes; 0 otherwise. */
    public static native long init(byte[] data, int width, int height, int format);

    /** An image over an int array (4 bytes per element); 0 when it is too short. */
    public static native long initInt(int[] data, int width, int height, int format);

    /** Ends an image; 0 is allowed. */
    public static native void release(long handle, byte[] data);

    /** Ends an image made by {@link #initInt}; 0 is allowed. */
    public static native void releaseInt(long handle, int[] data);

    /** Bytes of an image of that size and format; 0 for a format index without a format. */
    public static native int bufferSize(int width, int height, int format);

    /**
     * Converts the image to another format: the array that backs the image
     * from now on, data itself for a zero handle or the same format, or null
     * when the conversion cannot be made (the image is unchanged then).
     */
    public static native byte[] convertToFormat(int format, long handle, byte[] data);

    /** The image's description, or null. */
    public static native String getDescription(long handle);

    /** Sets the image's description. */
    public static native void setDescription(String text, long handle);

    /** Width in pixels, -1 for a zero handle. */
    public static native int getWidth(long handle);

    /** Height in pixels, -1 for a zero handle. */
    public static native int getHeight(long handle);

    /** Format index, -1 for a zero handle. */
    public static native int getFormat(long handle);

    /** The image's pixels in a new array that backs the image from now on, or null. */
    public static native byte[] getData(long handle);
}
