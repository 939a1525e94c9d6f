import com.zorvane.android.quel.vision.BarcodeGenerator;
import com.zorvane.android.quel.vision.BarcodeRecognizer;
import com.zorvane.android.quel.vision.Image;
import com.zorvane.android.quel.vision.Utils;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.Arrays;

/**
 * Drives the Java bindings of libquel_barcode in a real JVM (run it with
 * -Xcheck:jni): the generator, the recognizer and the image class. Generated
 * symbols are checked by an independent reader (ZXingReader).
 *
 * <p>Usage: BindingsTest LIBRARY_FILE WORK_DIR. Prints one line per failed
 * check and a last line "N passed, N failed"; exits with 1 on any failure.
 */
public final class BindingsTest {
    private static int passed;
    private static int failed;
    private static Path workDir;

    private static void check(String what, boolean ok) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL: " + what);
        }
    }

    private static byte[] bytes(String s) {
        return s.getBytes(StandardCharsets.UTF_8);
    }

    // ---- the independent reader ----

    /** What ZXingReader finds in a gray image: "FORMAT\tHEX BYTES", or null. */
    private static String readWithZxing(byte[] gray, int width, int height, String name) throws IOException {
        Path file = workDir.resolve(name + ".pgm");
        ByteArrayOutputStream pgm = new ByteArrayOutputStream();
        pgm.write(("P5\n" + width + " " + height + "\n255\n").getBytes(StandardCharsets.US_ASCII));
        pgm.write(gray, 0, width * height);
        Files.write(file, pgm.toByteArray());
        Process p = new ProcessBuilder("ZXingReader", file.toString()).redirectErrorStream(true).start();
        String out;
        try (InputStream in = p.getInputStream()) {
            out = new String(in.readAllBytes(), StandardCharsets.UTF_8);
        }
        try {
            p.waitFor();
        } catch (InterruptedException e) {
            throw new IOException(e);
        }
        String format = null;
        String hex = null;
        for (String line : out.split("\n")) {
            if (line.startsWith("Format:")) format = line.substring(7).trim();
            if (line.startsWith("Bytes:")) hex = line.substring(6).trim();
        }
        return format == null || hex == null ? null : format + "\t" + hex;
    }

    private static String hexOf(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) {
            if (s.length() > 0) s.append(' ');
            s.append(String.format("%02X", x & 0xFF));
        }
        return s.toString();
    }

    // ---- generator ----

    private static void generator() throws IOException {
        long g = BarcodeGenerator.init("BindingsTest");
        check("generator init", g != 0);
        byte[] text = bytes("Hello, JNI 12345");
        check("createQrImage with a zero handle", BarcodeGenerator.createQrImage(0, text, 1, 0, false) == 0);
        check("createQrImage with an empty text", BarcodeGenerator.createQrImage(g, new byte[0], 1, 0, false) == 0);
        check("createQrImage with a null text", BarcodeGenerator.createQrImage(g, null, 1, 0, false) == 0);

        // A QR symbol handed over to a Java array and read by ZXingReader.
        long qr = BarcodeGenerator.createQrImage(g, text, 1, 0, false);
        check("createQrImage", qr != 0);
        int w = Image.getWidth(qr);
        int h = Image.getHeight(qr);
        check("generated image is GRAY8", Image.getFormat(qr) == 6);
        // 16 bytes fit version 1: 21 modules and a quiet zone of 4 on each
        // side, 4 pixels per module.
        check("generated image is 116 x 116", w == 116 && h == 116);
        byte[] data = Image.getData(qr);
        check("getData of a generated image holds w*h bytes", data != null && data.length == w * h);
        check("ZXingReader decodes the generated QR symbol",
                data != null && ("QRCode\t" + hexOf(text)).equals(readWithZxing(data, w, h, "java_qr")));
        // The record is backed by that array now: a second getData moves it
        // to another array with the same pixels.
        byte[] again = Image.getData(qr);
        check("getData of a Java-backed record", again != null && again != data && Arrays.equals(again, data));
        Image.release(qr, again);

        // A linear symbol, read by ZXingReader too.
        long ean = BarcodeGenerator.createBarcodeImage(g, bytes("1234567"), 2, false);
        check("createBarcodeImage", ean != 0);
        int ew = Image.getWidth(ean);
        int eh = Image.getHeight(ean);
        byte[] eanData = Image.getData(ean);
        check("getData of a linear symbol", eanData != null && eanData.length == ew * eh);
        check("ZXingReader decodes the generated EAN-8 symbol", eanData != null
                && ("EAN-8\t" + hexOf(bytes("12345670"))).equals(readWithZxing(eanData, ew, eh, "java_ean8")));
        Image.release(ean, eanData);
        check("createBarcodeImage with a zero handle", BarcodeGenerator.createBarcodeImage(0, bytes("1234567"), 2, false) == 0);
        check("createBarcodeImage of an unknown type", BarcodeGenerator.createBarcodeImage(g, bytes("1234567"), 99, false) == 0);

        // A generator record released while it still owns the library's buffer.
        long owned = BarcodeGenerator.createBarcodeImage(g, bytes("CODE-39"), 7, false);
        check("createBarcodeImage Code 39", owned != 0);
        Image.release(owned, null);

        // A generator record converted before getData: the converted pixels
        // come back in a new array that backs the record.
        long gray = BarcodeGenerator.createQrImage(g, text, 1, 0, false);
        long rgba = BarcodeGenerator.createQrImage(g, text, 1, 0, false);
        byte[] grayData = Image.getData(gray);
        byte[] rgbaData = Image.convertToFormat(0, rgba, null);
        boolean same = grayData != null && rgbaData != null && rgbaData.length == 4 * grayData.length;
        for (int i = 0; same && i < grayData.length; i++) {
            same = rgbaData[4 * i] == grayData[i] && rgbaData[4 * i + 1] == grayData[i]
                    && rgbaData[4 * i + 2] == grayData[i] && rgbaData[4 * i + 3] == (byte) 255;
        }
        check("convertToFormat of a generator record to RGBA32", same);
        check("the converted generator record is RGBA32", Image.getFormat(rgba) == 0);
        check("getData after converting a generator record", Arrays.equals(Image.getData(rgba), rgbaData));
        Image.release(gray, grayData);
        Image.release(rgba, rgbaData);

        BarcodeGenerator.release(g);
        BarcodeGenerator.release(0);
    }

    // ---- recognizer ----

    private static void recognizer() {
        long g = BarcodeGenerator.init(null);
        byte[] text = bytes("JVM frame 42");
        long qr = BarcodeGenerator.createQrImage(g, text, 1, 0, false);
        int qw = Image.getWidth(qr);
        int qh = Image.getHeight(qr);
        byte[] symbol = Image.getData(qr);
        Image.release(qr, symbol);
        BarcodeGenerator.release(g);

        // The symbol on a white 320 x 240 frame.
        final int fw = 320;
        final int fh = 240;
        byte[] frame = new byte[fw * fh];
        Arrays.fill(frame, (byte) 255);
        for (int y = 0; y < qh; y++) System.arraycopy(symbol, y * qw, frame, (60 + y) * fw + 100, qw);
        byte[] original = frame.clone();

        check("processFrame with a zero handle", BarcodeRecognizer.processFrame(frame, 0) == -1);
        long r = BarcodeRecognizer.init(0, 0);
        check("recognizer init", r != 0);
        check("getROI before setFrameSize", BarcodeRecognizer.getROI(r) == null);
        check("setFrameSize", BarcodeRecognizer.setFrameSize(fw, fh, r));
        check("setFrameSize with a zero handle", !BarcodeRecognizer.setFrameSize(fw, fh, 0));

        check("processFrame of a short frame", BarcodeRecognizer.processFrame(new byte[fw * fh - 1], r) == -1);
        check("processFrame of a null frame", BarcodeRecognizer.processFrame(null, r) == -1);
        int ms = BarcodeRecognizer.processFrame(frame, r);
        check("processFrame", ms >= 0);
        check("processFrame leaves the frame unchanged", Arrays.equals(frame, original));
        check("one object", BarcodeRecognizer.objectCount(r) == 1);
        check("objectText is the generated text", Arrays.equals(BarcodeRecognizer.objectText(0, r), text));
        check("objectType is QR", "QR".equals(BarcodeRecognizer.objectType(0, r)));
        check("objectText of a bad index", BarcodeRecognizer.objectText(5, r) == null);
        check("objectType of a bad index", BarcodeRecognizer.objectType(5, r) == null);

        float[] matrix = new float[16];
        check("transformMatrix", BarcodeRecognizer.transformMatrix(0, matrix, r));
        check("transformMatrix into a short array", !BarcodeRecognizer.transformMatrix(0, new float[15], r));
        float[] corners = new float[8];
        check("rectangle", BarcodeRecognizer.rectangle(0, corners, r));
        boolean finite = true;
        for (float c : corners) finite &= Float.isFinite(c);
        check("rectangle corners are finite", finite);
        float[] line = {7f, 7f, 7f, 7f};
        check("scanline of a QR object fails", !BarcodeRecognizer.scanline(0, line, r));
        check("a failed scanline leaves its array alone", Arrays.equals(line, new float[] {7f, 7f, 7f, 7f}));

        // Without worker threads the frame reads the same.
        Utils.setProcessingMode(0);
        check("reset", BarcodeRecognizer.reset(r));
        check("processFrame without workers", BarcodeRecognizer.processFrame(frame, r) >= 0);
        check("the text without workers", Arrays.equals(BarcodeRecognizer.objectText(0, r), text));
        BarcodeRecognizer.setProcessingMode(1);

        float[] roi = {10f, 20f, 300f, 220f};
        check("setROI", BarcodeRecognizer.setROI(roi, r));
        float[] back = BarcodeRecognizer.getROI(r);
        boolean near = back != null && back.length == 4;
        for (int i = 0; near && i < 4; i++) near = Math.abs(back[i] - roi[i]) < 0.5f;
        check("getROI returns the set region", near);
        check("setROI with a short array", !BarcodeRecognizer.setROI(new float[3], r));
        float[] suggested = BarcodeRecognizer.getSuggestedROI(r);
        check("getSuggestedROI", suggested == null || suggested.length == 4);
        check("changeFoV", BarcodeRecognizer.changeFoV(r, 60f));
        check("changeFoV to 0", !BarcodeRecognizer.changeFoV(r, 0f));
        check("setMinSpan", BarcodeRecognizer.setMinSpan(r, 0.05f));
        check("zero handle: reset", !BarcodeRecognizer.reset(0));
        check("zero handle: objectCount", BarcodeRecognizer.objectCount(0) == -1);
        check("zero handle: getROI", BarcodeRecognizer.getROI(0) == null);
        check("zero handle: changeFoV", !BarcodeRecognizer.changeFoV(0, 60f));
        BarcodeRecognizer.release(r);
        BarcodeRecognizer.release(0);
    }

    // ---- worker threads ----

    /** Threads of this process without a name: the library's pool workers. */
    private static int unnamedThreads() throws IOException {
        int n = 0;
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path t : tasks) {
                try {
                    if (Files.readString(t.resolve("comm")).trim().isEmpty()) n++;
                } catch (NoSuchFileException ended) {
                    // A thread that ended since the listing (the JVM's own
                    // compiler threads come and go under load).
                }
            }
        }
        return n;
    }

    private static void processingMode() throws IOException {
        Utils.setProcessingMode(1);
        check("Utils.setProcessingMode(1) starts workers", unnamedThreads() > 0);
        Utils.setProcessingMode(0);
        check("Utils.setProcessingMode(0) stops the workers", unnamedThreads() == 0);
        BarcodeRecognizer.setProcessingMode(3);
        check("BarcodeRecognizer.setProcessingMode(3) starts workers", unnamedThreads() > 0);
        BarcodeRecognizer.setProcessingMode(-2);
        check("BarcodeRecognizer.setProcessingMode(-2) stops the workers", unnamedThreads() == 0);
    }

    // ---- image ----

    private static void image() {
        int[][] sizes = { // width, height, format, bytes
            {640, 480, 6, 307200}, {640, 480, 3, 0}, {640, 480, 10, 460800}, {640, 480, 0, 1228800},
            {640, 480, 2, 921600}, {640, 480, 4, 614400}, {640, 480, 16, 0}, {4, 2, 0, 32},
        };
        for (int[] s : sizes) {
            check("bufferSize(" + s[0] + ", " + s[1] + ", " + s[2] + ")", Image.bufferSize(s[0], s[1], s[2]) == s[3]);
        }

        // 4 x 2 GRAY8 to RGBA32: a new 32-byte array of (v, v, v, 255).
        byte[] gray = {0, 17, 34, 51, 68, (byte) 200, (byte) 254, (byte) 255};
        byte[] grayKept = gray.clone();
        long h = Image.init(gray, 4, 2, 6);
        check("init", h != 0);
        check("convertToFormat to the own format returns the array", Image.convertToFormat(6, h, gray) == gray);
        check("convertToFormat with a zero handle returns the array", Image.convertToFormat(0, 0, gray) == gray);
        byte[] rgba = Image.convertToFormat(0, h, gray);
        boolean pixels = rgba != null && rgba != gray && rgba.length == 32;
        for (int i = 0; pixels && i < 8; i++) {
            pixels = rgba[4 * i] == gray[i] && rgba[4 * i + 1] == gray[i] && rgba[4 * i + 2] == gray[i]
                    && rgba[4 * i + 3] == (byte) 255;
        }
        check("convertToFormat GRAY8 -> RGBA32 gives (v, v, v, 255)", pixels);
        check("the source array is untouched", Arrays.equals(gray, grayKept));
        check("the record is RGBA32 4 x 2", Image.getFormat(h) == 0 && Image.getWidth(h) == 4 && Image.getHeight(h) == 2);
        check("a conversion to no format fails", Image.convertToFormat(3, h, rgba) == null);
        check("a failed conversion leaves the record", Image.getFormat(h) == 0);
        // Back to GRAY8 in the same array: the converted bytes must reach the
        // Java array although this JVM hands out copies of array elements.
        byte[] back = Image.convertToFormat(6, h, rgba);
        check("convertToFormat RGBA32 -> GRAY8 reuses the array", back == rgba);
        check("the reused array holds the gray pixels", back != null && Arrays.equals(Arrays.copyOf(back, 8), gray));
        byte[] copy = Image.getData(h);
        check("getData of an init-backed record", copy != null && copy != rgba && Arrays.equals(copy, gray));
        Image.release(h, copy);

        // An init-backed record ended with the array given to init, after
        // getData moved it to another one.
        byte[] frame = new byte[12];
        long h2 = Image.init(frame, 4, 3, 6);
        byte[] moved = Image.getData(h2);
        check("getData moves the record", moved != null && moved.length == 12);
        Image.release(h2, frame);

        // Arrays that cannot hold the image are refused.
        check("init with a short array", Image.init(new byte[31], 4, 2, 0) == 0);
        check("init with a null array", Image.init(null, 4, 2, 6) == 0);
        check("initInt with a short array", Image.initInt(new int[99], 10, 10, 0) == 0);
        long wide = Image.init(new byte[16], 70000, 1, 6);
        check("convertToFormat of an image too wide to wrap", wide != 0 && Image.convertToFormat(0, wide, null) == null);
        Image.release(wide, null);
        byte[] none = new byte[0];
        long empty = Image.init(none, 0, 0, 6);
        check("init of an empty image", empty != 0);
        check("convertToFormat of an empty image fails", Image.convertToFormat(0, empty, none) == null);
        check("getData of an empty image", Image.getData(empty) != null);
        Image.release(empty, none);

        // Int-backed records: 4 bytes per element, in the machine's order.
        int[] ints = new int[100];
        for (int i = 0; i < ints.length; i++) ints[i] = 0xFF000000 | (i * 0x010101);
        long hi = Image.initInt(ints, 10, 10, 0);
        check("initInt", hi != 0);
        byte[] asBytes = Image.getData(hi);
        check("getData of an int-backed record has 400 bytes", asBytes != null && asBytes.length == 400);
        check("its bytes are the ints' bytes",
                asBytes != null && asBytes[4 * 7] == 7 && asBytes[4 * 7 + 1] == 7 && asBytes[4 * 7 + 3] == (byte) 255);
        Image.releaseInt(hi, ints);
        long hi2 = Image.initInt(ints, 10, 10, 0);
        byte[] grayOfInts = Image.convertToFormat(6, hi2, null);
        boolean grays = grayOfInts != null && grayOfInts.length == 100;
        for (int i = 0; grays && i < 100; i++) grays = grayOfInts[i] == (byte) i;
        check("convertToFormat of an int-backed RGBA32 record to GRAY8", grays);
        Image.releaseInt(hi2, ints);

        // Descriptions, non-ASCII text included.
        long hd = Image.init(new byte[8], 4, 2, 6);
        check("no description at first", Image.getDescription(hd) == null);
        String text = "Grüße, 日本語, \u00e9t\u00e9 \uD83D\uDE00 \u0000end";
        Image.setDescription("first", hd);
        Image.setDescription(text, hd);
        check("description round trip with non-ASCII text", text.equals(Image.getDescription(hd)));
        Image.release(hd, null);

        check("zero handle: getWidth", Image.getWidth(0) == -1);
        check("zero handle: getHeight", Image.getHeight(0) == -1);
        check("zero handle: getFormat", Image.getFormat(0) == -1);
        check("zero handle: getData", Image.getData(0) == null);
        check("zero handle: getDescription", Image.getDescription(0) == null);
        Image.setDescription("x", 0);
        Image.release(0, null);
        Image.releaseInt(0, null);
    }

    // ---- bad input: null arrays, wrong sizes, garbage arguments ----

    private static void badInput() {
        check("recognizer init with a target the engine refuses", BarcodeRecognizer.init(0, -1) == 0);
        check("recognizer init with a mode the engine refuses", BarcodeRecognizer.init(Integer.MAX_VALUE, 3) == 0);
        long r = BarcodeRecognizer.init(Integer.MIN_VALUE, 0);
        check("recognizer init with the lowest mode", r != 0);
        check("setFrameSize with negative sides", !BarcodeRecognizer.setFrameSize(-640, 480, r));
        check("setFrameSize with a side above 65535", !BarcodeRecognizer.setFrameSize(65536 + 64, 48, r));
        // Without a frame size the frame is empty: processed or refused, it
        // reports nothing (a result of 0 or more is the time spent, in ms).
        BarcodeRecognizer.processFrame(new byte[1], r);
        check("processFrame before setFrameSize reports nothing", BarcodeRecognizer.objectCount(r) == 0);
        check("setFrameSize", BarcodeRecognizer.setFrameSize(64, 48, r));
        check("processFrame of an empty array", BarcodeRecognizer.processFrame(new byte[0], r) == -1);
        byte[] noise = new byte[64 * 48];
        new java.util.Random(5).nextBytes(noise);
        int result = BarcodeRecognizer.processFrame(noise, r);
        check("processFrame of noise reports nothing or its objects",
                result < 0 ? BarcodeRecognizer.objectCount(r) == 0 : BarcodeRecognizer.objectCount(r) >= 0);
        check("transformMatrix into null", !BarcodeRecognizer.transformMatrix(0, null, r));
        check("rectangle into null", !BarcodeRecognizer.rectangle(0, null, r));
        check("rectangle into a short array", !BarcodeRecognizer.rectangle(0, new float[7], r));
        check("scanline into null", !BarcodeRecognizer.scanline(0, null, r));
        check("scanline into a short array", !BarcodeRecognizer.scanline(0, new float[3], r));
        check("setROI of null", !BarcodeRecognizer.setROI(null, r));
        BarcodeRecognizer.setROI(new float[] {Float.NaN, 0f, Float.POSITIVE_INFINITY, 1f}, r);  // must not crash
        check("objectText of index -1", BarcodeRecognizer.objectText(-1, r) == null);
        check("objectType of index -1", BarcodeRecognizer.objectType(-1, r) == null);
        check("changeFoV of NaN", !BarcodeRecognizer.changeFoV(r, Float.NaN));
        BarcodeRecognizer.setMinSpan(r, Float.NaN);
        BarcodeRecognizer.release(r);

        long g = BarcodeGenerator.init("");
        check("createBarcodeImage of a null text", BarcodeGenerator.createBarcodeImage(g, null, 3, false) == 0);
        check("createQrImage of bytes that are not UTF-8",
                releaseIfMade(BarcodeGenerator.createQrImage(g, new byte[] {(byte) 0xff, (byte) 0xc3, 0x28}, 2, 9, true)));
        check("createBarcodeImage of letters as EAN-13",
                BarcodeGenerator.createBarcodeImage(g, bytes("ABCDEFGHIJKL"), 3, false) == 0);
        BarcodeGenerator.release(g);

        check("bufferSize with negative sides", Image.bufferSize(-4, 2, 6) == 0 && Image.bufferSize(4, -2, 6) == 0);
        check("bufferSize of format -1", Image.bufferSize(4, 2, -1) == 0);
        long h = Image.init(new byte[8], 4, 2, 6);
        check("convertToFormat to format -5", Image.convertToFormat(-5, h, null) == null);
        check("convertToFormat to format 99", Image.convertToFormat(99, h, null) == null);
        check("a refused conversion leaves the record", Image.getFormat(h) == 6 && Image.getWidth(h) == 4);
        Image.setDescription(null, h);
        check("a null description sets nothing", Image.getDescription(h) == null);
        Image.release(h, null);
        long odd = Image.init(new byte[8], -4, 2, -3);
        check("getData of a record without a format", odd == 0 || Image.getData(odd) != null);
        if (odd != 0) Image.release(odd, null);
    }

    private static boolean releaseIfMade(long image) {
        if (image != 0) Image.release(image, null);
        return true;
    }

    public static void main(String[] args) throws Throwable {
        if (args.length != 2) {
            System.out.println("usage: BindingsTest LIBRARY_FILE WORK_DIR");
            System.exit(2);
        }
        workDir = Paths.get(args[1]);
        Files.createDirectories(workDir);
        System.load(args[0]);
        generator();
        recognizer();
        processingMode();
        image();
        badInput();
        // Last: the check calls the load hook a second time.
        check("JNI_OnLoad answers 0x10004", OnLoadVersion.of() == 0x10004);
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
