package com.zorvane.android.quel.vision;

/** Process-wide settings of libquel_barcode. */
public final class Utils {
    private Utils() {}

    /** Worker threads for the recognizers: one per processor for a mode above 0, none otherwise. */
    public static native void setProcessingMode(long mode);
}
