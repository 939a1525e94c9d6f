// The example programs quel_scan and quel_generate as a user runs them: what
// they refuse (exit 2 and a message naming the argument and the accepted
// values), --help, the reason a file cannot be read, and the one-line output
// of every code with its text escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quel_barcode.h"
#include "support/test_support.h"

namespace {

// Each test starts a built program through the shell and judges it by its exit status, standard
// output and standard error. All launches pass through run; scan and generate only choose the
// binary. Input images come from quel_generate itself, from a symbol enlarged by scaledFile, or
// from raw bytes put down by writeFile. Most tests walk a table of cases and label each failure
// with the argument or path that caused it. The files share one temporary directory, and standard
// error passes through one fixed file there, so runs must follow one another and file names must
// not clash within a test.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a built tool (through the emulator of a cross build) with the log quiet.
ToolRun run(const char* tool, const std::vector<std::string>& args) {
    // The name is the same for every run. The shell's redirection empties the file first, so r.err
    // holds the messages of this run alone.
    const std::string errFile = testsupport::tempPath("tool_stderr.txt");
    // The emulator goes in unquoted, so it may be empty or consist of several words. Quoted, an
    // empty one would become an empty command name.
    std::string cmd = std::string("QUEL_LOG_QUIET=1 ") + QUEL_TOOL_EMULATOR + " " + testsupport::shellQuote(tool);
    // Quoting keeps an empty argument as a word of its own, which the cases with an empty TARGET,
    // LEVEL or TEXT depend on.
    for (const std::string& a : args) cmd += " " + testsupport::shellQuote(a);
    cmd += " 2>" + testsupport::shellQuote(errFile);
    ToolRun r;
    r.status = testsupport::runCommand(cmd, &r.out);
    testsupport::readFile(errFile, r.err);
    return r;
}

ToolRun scan(const std::vector<std::string>& args) { return run(QUEL_SCAN, args); }
ToolRun generate(const std::vector<std::string>& args) { return run(QUEL_GENERATE, args); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A QR symbol of the text, written as a PGM file by quel_generate.
std::string qrFile(const std::string& name, const std::string& text) {
    const std::string path = testsupport::tempPath(name);
    const ToolRun r = generate({path, "qr", text});
    // The check is not fatal and the path is returned either way, so the caller goes on and its
    // own checks on the file fail as well.
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

// A symbol made through the C interface, each module scale x scale pixels on
// a white margin of 40 pixels, written as a PGM file.
std::string scaledFile(const std::string& name, ImageHandle* image, int scale) {
    // Takes ownership of the image: it is freed here, and the caller must not use it afterwards. A
    // null image fails the test and gives an empty path.
    EXPECT_NE(image, nullptr);
    if (!image) return "";
    testsupport::GrayImage g;
    // The 80 is the 40-pixel margin on both sides: 100 modules at scale 3 make 300 + 80 = 380
    // pixels.
    g.width = int(image->width) * scale + 80;
    g.height = int(image->height) * scale + 80;
    g.pixels.assign(size_t(g.width) * size_t(g.height), 255);
    // Integer division repeats each module: at scale 3, output rows 0 to 2 read image row 0 and
    // rows 3 to 5 read row 1. Pixels outside this loop keep the white fill.
    for (int y = 0; y < int(image->height) * scale; ++y)
        for (int x = 0; x < int(image->width) * scale; ++x)
            g.at(x + 40, y + 40) = image->data[size_t(y / scale) * image->width + size_t(x / scale)];
    // The pixels and the description are separate allocations, so they go before the struct that
    // points to them, and only after the loop above has read the pixels.
    std::free(image->data);
    std::free(image->description);
    std::free(image);
    const std::string path = testsupport::tempPath(name);
    EXPECT_TRUE(testsupport::writePgm(path, g));
    return path;
}

std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = testsupport::tempPath(name);
    // Binary mode writes the bytes unchanged. An empty string still creates the file, which gives
    // the case of an empty file.
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

TEST(QuelScan, RefusesArgumentsItDoesNotUnderstand) {
    const std::string image = qrFile("refused.pgm", "REFUSED");
    const std::string other = qrFile("other.pgm", "OTHER");
    // Only the beginning of the message is matched; the rest of its list may change without
    // touching this test.
    const std::string target = "is not a symbology mask from 0 to 63 (1 linear, 2 QR, 4 Micro QR, 8 add-ons, ";
    const std::string mode = "is not a detection mode from 0 to 1794 (0x702)";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> message;
    };
    // 64 and 0x40 are the same value, one past the largest mask; 1795 and 0x703 are one past the
    // largest mode. '3x' starts with a valid number, so it shows that the whole argument has to
    // parse. A second image path lands in TARGET's place and must also bring the hint about
    // reading one image at a time.
    const Case cases[] = {
        {{image, "abc"}, {"TARGET 'abc' " + target}},
        {{image, "64"}, {"TARGET '64' " + target}},
        {{image, "-1"}, {"TARGET '-1' " + target}},
        {{image, "0x40"}, {"TARGET '0x40' " + target}},
        {{image, "3x"}, {"TARGET '3x' " + target}},
        {{image, ""}, {"TARGET '' " + target}},
        {{image, other}, {"TARGET '" + other + "' " + target, "one image is read at a time"}},
        {{image, "3", "xyz"}, {"MODE 'xyz' " + mode}},
        {{image, "3", "-1"}, {"MODE '-1' " + mode}},
        {{image, "3", "1795"}, {"MODE '1795' " + mode}},
        {{image, "3", "0x703"}, {"MODE '0x703' " + mode}},
        {{image, "3", "2.5"}, {"MODE '2.5' " + mode}},
        {{image, "3", "0", "extra"}, {"too many arguments: 'extra' after MODE", "usage: "}},
        {{"--bogus"}, {"unknown option '--bogus' (--help, -h)"}},
        {{}, {"usage: ", "IMAGE.pgm [TARGET [MODE]]", "--help"}},
    };
    for (const Case& c : cases) {
        const ToolRun r = scan(c.args);
        // The last argument is the refused one in most cases. The case without arguments needs its
        // own label, because back() on an empty vector is undefined.
        const std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        for (const std::string& m : c.message) EXPECT_TRUE(contains(r.err, m)) << what << ": " << r.err;
    }
}

// The boundaries of what it accepts, in decimal and hexadecimal.
TEST(QuelScan, AcceptsEveryTargetAndModeTheRecognizerTakes) {
    const std::string image = qrFile("accepted.pgm", "ACCEPTED");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string firstLine;
    };
    // 0x3F is 63, the largest mask. Status 1 goes with an empty result, while a code that is found
    // but not decoded still counts as a result: status 0, type None and an empty text field.
    const Case cases[] = {
        {{image}, 0, "QR\tACCEPTED\t"},
        {{image, "0"}, 0, "QR\tACCEPTED\t"},
        {{image, "63", "0"}, 0, "QR\tACCEPTED\t"},
        {{image, "0x3F", "0x400"}, 0, "QR\tACCEPTED\t"},
        {{image, "2", "3"}, 0, "QR\tACCEPTED\t"},
        {{image, "1"}, 1, "0 codes\n"},  // linear codes only
        {{image, "3", "256"}, 0, "None\t\t"},  // found, not decoded
    };
    for (const Case& c : cases) {
        const ToolRun r = scan(c.args);
        const std::string what = c.args.size() > 1 ? c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : "") : "-";
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        // compare cuts its range to the length of the output, so output shorter than the expected
        // start is a mismatch and throws nothing.
        EXPECT_EQ(r.out.compare(0, c.firstLine.size(), c.firstLine), 0) << what << ": " << r.out;
    }
}

TEST(QuelScan, HelpGoesToStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        const ToolRun r = scan({option});
        EXPECT_EQ(r.status, 0) << option;
        // Help that was asked for leaves standard error empty, unlike a run without arguments,
        // which prints its usage there and exits with 2.
        EXPECT_EQ(r.err, "") << option;
        for (const char* part : {"usage: ", "TARGET", "MODE", "Exit status: 0 codes read,"})
            EXPECT_TRUE(contains(r.out, part)) << option << ": " << r.out;
    }
}

TEST(QuelScan, NamesWhyAFileCannotBeRead) {
    // A well-formed file with all 6 x 6 = 36 pixel bytes, so it passes the file checks and is
    // refused for its size by the recognizer.
    const std::string small = writeFile("six.pgm", "P5\n6 6\n255\n" + std::string(36, '\xff'));
    struct Case {
        std::string path;
        std::string message;
    };
    // Building the table also writes the files, so they all exist before the first scan. Each file
    // is meant to break one rule: the 16-bit one carries its full 4 x 4 x 2 = 32 bytes, so its
    // depth is the reason and not a missing byte, and the short one has 3 of 16.
    const Case cases[] = {
        {testsupport::tempPath("absent.pgm"), "cannot open '" + testsupport::tempPath("absent.pgm") +
                                                  "': No such file or directory"},
        {testsupport::tempDir(), "cannot read '" + testsupport::tempDir() + "': Is a directory"},
        {writeFile("empty.pgm", ""), "is empty"},
        {writeFile("text.pgm", "hello\n"), "is not a PGM file (a binary PGM file starts with P5)"},
        {writeFile("ascii.pgm", "P2\n2 2\n255\n1 2 3 4\n"), "is a text (P2) PGM file; only binary (P5)"},
        {writeFile("header.pgm", "P5\n4 x\n255\n"), "has a malformed PGM header"},
        {writeFile("wide.pgm", "P5\n4 4\n65535\n" + std::string(32, '\0')),
         "is a 16-bit PGM file (maximum value 65535); only 8-bit files (up to 255) are read"},
        {writeFile("short.pgm", "P5\n4 4\n255\nabc"), "is truncated: 3 of its 16 pixel bytes are there"},
        {writeFile("zero.pgm", "P5\n0 4\n255\n"), "is 0 x 4 pixels (sides from 1 to 65535 are read)"},
        {small, "the recognizer does not take 6 x 6 frames"},
    };
    for (const Case& c : cases) {
        const ToolRun r = scan({c.path});
        EXPECT_EQ(r.status, 2) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_TRUE(contains(r.err, c.message)) << c.path << ": " << r.err;
    }
}

// Control characters, backslashes and bytes that are not UTF-8 are escaped,
// UTF-8 text is kept: each code on one line, and a blank image reads nothing.
TEST(QuelScan, PrintsEachCodeOnOneLineWithItsTextEscaped) {
    // The literal is split before the 'e' because a hexadecimal escape takes every hex digit that
    // follows: \x9fe would be read as one number.
    const ToolRun qr = scan({qrFile("escaped.pgm", "a\tb\nc\\d\x01\x7f Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac")});
    EXPECT_EQ(qr.status, 0) << qr.err;
    // Tabs separate the output fields, so a tab inside the text must come out as a backslash and a
    // t. The backslash itself is doubled to keep the two apart.
    const std::string text = "QR\ta\\tb\\nc\\\\d\\x01\\x7f Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\t";
    EXPECT_EQ(qr.out.compare(0, text.size(), text), 0) << qr.out;
    // The outline: four corners in pixels, then the count.
    const size_t end = qr.out.find('\n');
    // This one is fatal because end is used below as an iterator offset.
    ASSERT_NE(end, std::string::npos);
    // Counting starts behind the text field, so commas in a text would not matter. One comma for
    // each x,y corner makes four.
    EXPECT_EQ(std::count(qr.out.begin() + text.size(), qr.out.begin() + end, ','), 4) << qr.out;
    EXPECT_EQ(qr.out.substr(end + 1), "1 code\n");

    // Code 128 carries a byte 0xE9 through as it is (not UTF-8 alone), and a
    // carriage return.
    quel_barcode_generator g = quel_vision_barcode_generator_init();
    ASSERT_NE(g, nullptr);
    // scaledFile consumes the image in this same statement, so nothing made by the generator is
    // still in use when it is released.
    const std::string linear =
        scaledFile("latin1.pgm", quel_vision_barcode_generator_create_barcode_image(g, "A\xe9" "B\r", 8, 0), 3);
    quel_vision_barcode_generator_release(g);
    const ToolRun code128 = scan({linear});
    EXPECT_EQ(code128.status, 0) << code128.err;
    // 17 is the length of the expected start: 7 for the type, a tab, A, 4 for the escaped byte, B,
    // 2 for the escaped carriage return, and a tab.
    EXPECT_EQ(code128.out.compare(0, 17, "CODE128\tA\\xe9B\\r\t"), 0) << code128.out;

    // A readable image of an accepted size with no code in it gives status 1, which sets it apart
    // from the status 2 of a refused file.
    const ToolRun blank = scan({writeFile("blank.pgm", "P5\n64 48\n255\n" + std::string(64 * 48, '\xff'))});
    EXPECT_EQ(blank.status, 1);
    EXPECT_EQ(blank.out, "0 codes\n");
}

TEST(QuelGenerate, RefusesArgumentsItDoesNotUnderstand) {
    const std::string out = testsupport::tempPath("refused_output.pgm");
    const std::string level = "is not one of L, M, Q, H or 0, 1, 2, 3";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // 4 is one past the highest numeric level, and an empty LEVEL is refused rather than taken as
    // the default. The ean13 case with a LEVEL has a valid 12-digit text, so the extra argument is
    // all there is to refuse. 3000 letters exceed the 1852 alphanumeric characters that the
    // largest QR symbol holds at level H.
    const Case cases[] = {
        {{out, "qr", "TEXT", "-5"}, "LEVEL '-5' " + level},
        {{out, "qr", "TEXT", "abc"}, "LEVEL 'abc' " + level},
        {{out, "qr", "TEXT", "99"}, "LEVEL '99' " + level},
        {{out, "qr", "TEXT", "4"}, "LEVEL '4' " + level},
        {{out, "qr", "TEXT", ""}, "LEVEL '' " + level},
        {{out, "qr", "TEXT", "M", "more"}, "too many arguments: 'more' after LEVEL"},
        {{out, "ean13", "590123412345", "M"}, "too many arguments: 'M' after TEXT (only qr takes a LEVEL)"},
        {{out, "pdf417", "TEXT"}, "TYPE 'pdf417' is not one of qr, ean8, ean13, upce, upca, itf, code39, code128"},
        {{out, "qr", ""}, "TEXT is empty"},
        {{out, "ean13", "ABC"}, "cannot be encoded as ean13, which takes 12 digits (the check digit is computed)"},
        {{out, "code39", "lower"}, "cannot be encoded as code39, which takes digits, upper-case letters"},
        {{out, "qr", std::string(3000, 'A'), "H"}, "the text does not fit a QR symbol at level H"},
        {{out, "qr"}, "usage: "},
        {{"--bogus", "qr"}, "usage: "},
    };
    for (const Case& c : cases) {
        // All cases name the same output, so it is removed before each run; otherwise a file left
        // by one case would be blamed on the next.
        std::remove(out.c_str());
        const ToolRun r = generate(c.args);
        const std::string what = c.args.back().substr(0, 20);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_TRUE(contains(r.err, c.message)) << what << ": " << r.err;
        std::string written;
        EXPECT_FALSE(testsupport::readFile(out, written)) << what << ": nothing is written";
    }
    // These arguments are valid and only the directory is absent, so the status is 1 and not the 2
    // of a refused argument.
    const ToolRun unwritable = generate({testsupport::tempPath("absent/x.pgm"), "qr", "TEXT"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_TRUE(contains(unwritable.err, "cannot write '" + testsupport::tempPath("absent/x.pgm") +
                                             "': No such file or directory"))
        << unwritable.err;
}

// A level by letter and by number makes the same symbol (M without one), and
// every level reads back.
TEST(QuelGenerate, LevelsByLetterOrNumberReadBack) {
    const std::string text = "LEVELS OF ERROR CORRECTION";
    std::string byDefault;
    const std::string defaultPath = testsupport::tempPath("level_default.pgm");
    ASSERT_EQ(generate({defaultPath, "qr", text}).status, 0);
    ASSERT_TRUE(testsupport::readFile(defaultPath, byDefault));
    const char* letters[] = {"L", "M", "Q", "H"};
    std::string previous;
    for (int i = 0; i < 4; ++i) {
        std::string files[3];
        // The three spellings of one level; for i = 1 they are M, m ('a' + 12) and 1.
        const std::string names[3] = {letters[i], std::string(1, char('a' + (letters[i][0] - 'A'))),
                                      std::to_string(i)};
        for (int k = 0; k < 3; ++k) {
            const std::string path = testsupport::tempPath("level_" + names[k] + ".pgm");
            const ToolRun r = generate({path, "qr", text, names[k]});
            ASSERT_EQ(r.status, 0) << names[k] << ": " << r.err;
            EXPECT_TRUE(contains(r.out, path + ": ")) << r.out;
            // Each file is read back before the next spelling is written, so the comparison below
            // works on contents and not on paths.
            ASSERT_TRUE(testsupport::readFile(path, files[k]));
            const ToolRun back = scan({path});
            // The 4 covers Q, R and the two tabs around the text: 26 + 4 = 30 characters are
            // compared.
            EXPECT_EQ(back.out.compare(0, text.size() + 4, "QR\t" + text + "\t"), 0) << names[k] << ": " << back.out;
        }
        EXPECT_EQ(files[0], files[1]) << letters[i];
        EXPECT_EQ(files[0], files[2]) << letters[i];
        // Neighbouring levels must differ, or a program that ignored LEVEL would pass. In the
        // first round previous is empty, so this also shows that the file has content.
        EXPECT_NE(files[0], previous) << letters[i];
        if (i == 1) {
            EXPECT_EQ(files[0], byDefault) << "M is the default";
        }
        previous = files[0];
    }
}

TEST(QuelGenerate, HelpGoesToStandardOutput) {
    for (const char* option : {"--help", "-h"}) {
        const ToolRun r = generate({option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "") << option;
        for (const char* part : {"usage: ", "LEVEL L, M, Q, H or 0 to 3, default M", "Exit status: 0 written"})
            EXPECT_TRUE(contains(r.out, part)) << option << ": " << r.out;
    }
}

}  // namespace
