// Reply decoding, set-point texts and the numbers the panel writes.
#include "control/commands.h"
#include "measure/format.h"

#include <QLocale>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>

// Feeds fixed inputs to the reply decoders, the set-point texts and the number formatting, and
// compares the results with tables of expected values. Voltage and current replies share one
// checker, which runs each reply through a measured decoder and a set-point decoder, because the
// two disagree on malformed input. The remaining tests call one function at a time and cover
// padding, cutting, locale independence and the order in which two set-points change. Only the
// locale test touches process-wide state, and it puts that state back at its end.
TEST(ParseInt, AcceptsTheIntegerRule)
{
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Leading spaces are skipped, but a leading tab or a trailing space fails. A hexadecimal value
    // must fit the signed range too: $80000000 is 2147483648, one above the maximum, so it is
    // refused and does not wrap to a negative number.
    const Case cases[] = {
        {"1234", 1234},
        {"  12", 12},
        {"-5", -5},
        {"+7", 7},
        {"$1F", 31},
        {"x10", 16},
        {"X10", 16},
        {"0x1f", 31},
        {"0X1F", 31},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"$80000000", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"12 ", std::nullopt},
        {"1.2", std::nullopt},
        {"ab", std::nullopt},
        {"--1", std::nullopt},
        {"1,2", std::nullopt},
        {"\t1", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
    // The table holds C strings, which would end at the NUL. The explicit length 2 keeps that byte
    // in the input, where it counts as a trailing character.
    EXPECT_EQ(ParseInt(std::string_view("1\0", 2)), std::nullopt);
}

struct ReplyCase {
    std::string reply;
    double measured;
    // Empty means that the piece gave no integer, which differs from a slider position of 0.
    std::optional<int> coarse, fine;
    double setValue;
};

// Each reply through the measured decoder and through the set-point decoder.
template <std::size_t N>
void CheckReplies(const ReplyCase (&cases)[N], double (*measured)(std::string_view),
                  SetPointReply (*setPoint)(std::string_view))
{
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE('"' + c.reply + '"');
        EXPECT_DOUBLE_EQ(measured(c.reply), c.measured);
        const SetPointReply r = setPoint(c.reply);
        EXPECT_EQ(r.coarse, c.coarse);
        EXPECT_EQ(r.fine, c.fine);
        EXPECT_DOUBLE_EQ(r.value, c.setValue);
    }
}

TEST(Decode, VoltageReplies)
{
    const std::nullopt_t no = std::nullopt;
    // For "12.3" the measured decoder reads "12" and "3" as 123 hundredths, 1.23, while the
    // set-point adds 12 and 3/100 to get 12.03. A failed set-point falls back to 30.0, a failed
    // measurement to 0. In the NUL row the fine piece "00" would parse, yet it stays empty: a
    // failed coarse piece ends the decoding.
    const ReplyCase cases[] = {
        {"12.34", 12.34, 12, 34, 12.34},
        {"05.00", 5.0, 5, 0, 5.0},
        {"12.3", 1.23, 12, 3, 12.03},    // measured joins the pieces, the set-point does not
        {"12,34", 12.34, 12, 34, 12.34}, // the point is never examined
        {"ab.cd", 0.0, no, no, 30.0},
        {"12.xy", 0.0, 12, no, 30.0}, // the coarse slider has moved before the failure
        {"", 0.0, no, no, 30.0},
        {"1", 0.01, 1, no, 30.0},
        {"-1.00", -1.0, -1, 0, -1.0},
        {"$1.10", 2.72, 1, 10, 1.1}, // "$110" is hexadecimal
        {"99.99", 99.99, 99, 99, 99.99},
        {std::string("1\0.00", 5), 0.0, no, no, 30.0},
    };
    CheckReplies(cases, DecodeOutVoltage, DecodeSetVoltage);
}

TEST(Decode, CurrentReplies)
{
    const std::nullopt_t no = std::nullopt;
    // Coarse counts tenths of an ampere and so spans the point: "1.234" gives 12 and 34, and 12/10
    // + 34/1000 is 1.234. The measured value is 1234 thousandths, hence 0.012 for the short "1.2".
    // The fallback for a failed set-point is 5.0.
    const ReplyCase cases[] = {
        {"1.234", 1.234, 12, 34, 1.234},
        {"0.050", 0.05, 0, 50, 0.05},
        {"5.099", 5.099, 50, 99, 5.099},
        {"1,234", 1.234, 12, 34, 1.234},
        {"1.2", 0.012, 12, no, 5.0},
        {"", 0.0, no, no, 5.0},
        {"a.bcd", 0.0, no, no, 5.0},
        {"$.1F0", 0.496, 1, no, 5.0}, // "$1F0" measured; "F0" is no integer
        {"0.000", 0.0, 0, 0, 0.0},
    };
    CheckReplies(cases, DecodeOutCurrent, DecodeSetCurrent);
}

TEST(Decode, PiecesNeverReachPastTheReply)
{
    // Positions count from 1, so position 4 of "1234" is its last character, and a count of 2 is
    // clipped to what is left. Position 0 gives an empty piece.
    EXPECT_EQ(Piece("12", 4, 2), "");
    EXPECT_EQ(Piece("1234", 4, 2), "4");
    EXPECT_EQ(Piece("", 1, 2), "");
    EXPECT_EQ(Piece("abc", 0, 2), "");
}

TEST(StatusTrace, EveryByteInHex)
{
    EXPECT_EQ(StatusTrace(""), "  HEX : ");
    EXPECT_EQ(StatusTrace("\x51"), "  HEX : 51 ");
    EXPECT_EQ(StatusTrace(std::string("\x40\x0A", 2)), "  HEX : 40 0A ");
    // The length argument keeps the leading NUL in the string. 0xFF must print as two digits even
    // where char is signed and the byte is negative.
    EXPECT_EQ(StatusTrace(std::string("\0\xff", 2)), "  HEX : 00 FF ");
}

TEST(SetPointText, FromSliderPositions)
{
    EXPECT_EQ(VoltageText(7, 5), "07.05");
    EXPECT_EQ(VoltageText(30, 99), "30.99");
    EXPECT_EQ(VoltageText(0, 0), "00.00");
    // The coarse current slider moves in tenths and the fine one in thousandths, so 3 and 5 give
    // 0.3 + 0.005. Without zero padding of the fine part the text would read 0.35.
    EXPECT_EQ(CurrentText(12, 34), "1.234");
    EXPECT_EQ(CurrentText(3, 5), "0.305");
    EXPECT_EQ(CurrentText(50, 99), "5.099");
    EXPECT_EQ(CurrentText(0, 0), "0.000");
}

TEST(SetPointText, Layouts)
{
    for (const char* ok : {"12.34", "00.00", "30.99"})
        EXPECT_TRUE(IsVoltageText(ok)) << ok;
    // Length alone cannot tell the two layouts apart: "1.234" also has five characters and is
    // refused here because its point is in the wrong place.
    for (const char* bad : {"", "1.23", "12.345", "12,34", "ab.cd", " 1.23", "12.3x", "1.234"})
        EXPECT_FALSE(IsVoltageText(bad)) << bad;
    for (const char* ok : {"1.234", "0.000", "5.099"})
        EXPECT_TRUE(IsCurrentText(ok)) << ok;
    for (const char* bad : {"", "12.34", "1.23", "1,234", "1.2345", "x.234"})
        EXPECT_FALSE(IsCurrentText(bad)) << bad;
}

TEST(Format, Power)
{
    struct Case {
        double watts;
        const char* text;
    };
    // The expected texts follow from three decimals cut to five characters. 9.99 * 1.001 is
    // 9.99999, which becomes 10.000 and then "10.00"; cutting first would give 9.99. Negative zero
    // must lose its sign.
    const Case cases[] = {
        {12.34 * 1.234, "15.22"}, // 15.2280, cut and not rounded
        {9.99 * 1.001, "10.00"},  {5.00 * 0.100, "0.500"},  {30.0 * 5.0, "150.0"},
        {0.0, "0.000"},           {99.99 * 9.999, "999.8"}, {99.9996, "100.0"},
        {0.012345, "0.012"},      {-1.234, "-1.23"},        {-0.0, "0.000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatPower(c.watts), c.text) << c.watts;
}

TEST(Format, Plain)
{
    struct Case {
        double value;
        const char* text;
    };
    // One third shows the limit of 15 significant digits. Whole numbers carry neither a point nor
    // trailing zeros.
    const Case cases[] = {{5.0, "5"},       {30.0, "30"},   {1.234, "1.234"},
                          {12.34, "12.34"}, {0.1, "0.1"},   {1.0, "1"},
                          {100.0, "100"},   {0.05, "0.05"}, {1.0 / 3, "0.333333333333333"},
                          {-2.5, "-2.5"},   {0.0, "0"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatPlain(c.value), c.text) << c.value;
}

TEST(Format, PointWhateverTheLocale)
{
    // Qt sets the C library's locale from the environment; a comma locale must not leak in.
    const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!set)
        GTEST_SKIP() << "de_DE.UTF-8 is not generated on this machine";
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatPower(12.34 * 1.234), "15.22");
    EXPECT_EQ(FormatPlain(12.34), "12.34");
    // Both locales belong to the whole process, so later tests would inherit the German ones. The
    // checks above are EXPECT, not ASSERT, so a failure still reaches these two lines.
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_ALL, "C");
}

// Between two set-points the supply holds one new value and one old: the one
// that lowers goes first; a swap of any row lets the device see more than
// either pair allows.
TEST(SetPointOrder, WhatLowersGoesFirst)
{
    // Voltages count in steps of 10 mV and currents in mA. In the first row, going from 12.00 V /
    // 1 A to 5.00 V / 2 A, raising the limit first would pass through 12.00 V / 2 A; lowering the
    // voltage first passes through 5.00 V / 1 A.
    struct Case {
        int fromCv, fromMa, toCv, toMa;
        LowersFirst expected;
    } cases[] = {
        {1200, 1000, 500, 2000, LowersFirst::Voltage}, // the voltage falls, the limit rises
        {500, 2000, 1200, 1000, LowersFirst::Current}, // the limit falls, the voltage rises
        {500, 1000, 1200, 2000, LowersFirst::Either},  // both rise
        {1200, 2000, 500, 1000, LowersFirst::Either},  // both fall
        {500, 1000, 500, 1000, LowersFirst::Either},   // nothing changes
        {500, 1000, 500, 999, LowersFirst::Current},   // one milliampere less
        {500, 1000, 499, 1000, LowersFirst::Voltage},  // ten millivolts less
    };
    for (const Case& c : cases)
        EXPECT_EQ(WhatLowersFirst(c.fromCv, c.fromMa, c.toCv, c.toMa), c.expected)
            << c.fromCv << "/" << c.fromMa << " -> " << c.toCv << "/" << c.toMa;
}
