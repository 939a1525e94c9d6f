package com.zorvane.android.quel.vision;

/**
 * The barcode recognizer of libquel_barcode. The application loads the
 * library first ({@code System.loadLibrary("quel_barcode")}), creates a
 * recognizer, sets the frame size and hands it frames whose first
 * width &times; height bytes are an 8-bit gray image (the luminance plane of
 * a camera preview frame). A handle is used by one thread at a time.
 */
public final class BarcodeRecognizer {
    private BarcodeRecognizer() {}

    /** Worker threads for the recognizers: one per processor for a mode above 0, none otherwise. */
    public static native void setProcessingMode(long mode);

    /**
     * A new recognizer handle; 0 for a mode above 0x702 or a target outside 0
     * to 63 (the C header, quel_barcode.h, gives what each bit does) and when
     * the engine cannot be built.
     */
    public static native long init(int mode, int target);

    /** Ends a recognizer; 0 is allowed. */
    public static native void release(long handle);

    /** Forgets the followed objects. */
    public static native boolean reset(long handle);

    /** Fixes the size of the frames. */
    public static native boolean setFrameSize(int width, int height, long handle);

    /**
     * Processes one frame, which must hold at least width &times; height bytes
     * of the set size and is never written. The processing time in
     * milliseconds, or a negative error (-1 for a zero handle and a null or
     * short frame).
     */
    public static native int processFrame(byte[] frame, long handle);

    /** The region of interest, x0, y0, x1, y1 in pixels (4 floats). */
    public static native boolean setROI(float[] roi, long handle);

    /** The region of interest (4 floats), or null. */
    public static native float[] getROI(long handle);

    /** The region where codes are expected in the next frames (4 floats), or null. */
    public static native float[] getSuggestedROI(long handle);

    /** The number of objects of the last frame, or -1. */
    public static native int objectCount(long handle);

    /** The object's decoded text as raw bytes, or null (also for an empty text). */
    public static native byte[] objectText(int index, long handle);

    /** The object's type name ("QR", "EAN13", "CODE93", ...), or null for a bad index. */
    public static native String objectType(int index, long handle);

    /** The object's 4 &times; 4 transform, 16 floats in column order, into out. */
    public static native boolean transformMatrix(int index, float[] out, long handle);

    /** The object's outline, four corners as 8 floats, into out. */
    public static native boolean rectangle(int index, float[] out, long handle);

    /** The scanline that read a linear object, x0, y0, x1, y1 in pixels, into out. */
    public static native boolean scanline(int index, float[] out, long handle);

    /** The camera's horizontal field of view in degrees. */
    public static native boolean changeFoV(long handle, float degrees);

    /** The smallest span of a reported object, in units of the longer frame side. */
    public static native boolean setMinSpan(long handle, float span);
}
