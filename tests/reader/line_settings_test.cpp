/*
 * Checks the two halves of setting up the reader's line: BuildReaderLineSettings, which turns a
 * termios into the reader's settings, and ShowsReaderLine, which tells whether a termios has them.
 * The first test starts from bases left in many states, checks the required settings one by one
 * and confirms that unrelated flags survive. The second takes a good result, spoils one setting at
 * a time and expects ShowsReaderLine to notice. No device is opened; the termios values live in
 * memory alone.
 */
#include "reader/line_settings.h"

#include <gtest/gtest.h>
#include <termios.h>

namespace tagomat::test {
namespace {

// Flag words of a termios, for table rows.
struct Flags {
  tcflag_t input = 0;
  tcflag_t output = 0;
  tcflag_t control = 0;
  tcflag_t local = 0;
};

struct BuildCase {
  const char* what;
  Flags set;      // set in the base before building
  Flags clear;    // cleared in the base before building
  speed_t speed;  // the base's speed, both ways
  // A mask, not a value: a flag named here that is off in the base must stay off, and an empty
  // mask checks nothing.
  Flags kept;     // flags that must keep the base's value
};

// A base as a line might hold it after a terminal or modem used it.
termios CookedBase(const BuildCase& c) {
  termios base{};
  base.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL;
  base.c_oflag = OPOST | ONLCR;
  base.c_cflag = CS7 | CREAD;
  base.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  // With these values a read may return empty after half a second, so the builder has to replace
  // both.
  base.c_cc[VMIN] = 0;
  base.c_cc[VTIME] = 5;
  // Clearing comes after setting, so a flag named in both ends up off. The five data bits row
  // relies on this step to remove the CS7 given above.
  base.c_iflag = (base.c_iflag | c.set.input) & ~c.clear.input;
  base.c_oflag = (base.c_oflag | c.set.output) & ~c.clear.output;
  base.c_cflag = (base.c_cflag | c.set.control) & ~c.clear.control;
  base.c_lflag = (base.c_lflag | c.set.local) & ~c.clear.local;
  // Linux keeps the speed inside c_cflag, so the speed calls must follow the assignments to that
  // word.
  cfsetispeed(&base, c.speed);
  cfsetospeed(&base, c.speed);
  return base;
}

void ExpectReaderLine(const termios& line, const char* what) {
  EXPECT_EQ(cfgetispeed(&line), B19200) << what;
  EXPECT_EQ(cfgetospeed(&line), B19200) << what;
  // CSIZE is a field of several bits, so it is compared whole; testing for the CS8 bits alone
  // would also need the mask.
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << what;
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << what;
  EXPECT_EQ(line.c_cflag & (CREAD | CLOCAL | HUPCL), static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL))
      << what;
  // Each of these can drop, change or add input bytes, or act on them. PARMRK, for one, can
  // deliver a valid 255 as two, which TagFrameReader would take for a frame marker.
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY | IGNPAR | ICRNL | INLCR | IGNCR | ISTRIP |
                            BRKINT | IGNBRK | PARMRK),
            0u)
      << what;
  EXPECT_EQ(line.c_oflag & OPOST, 0u) << what;
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u) << what;
  // One byte and no timer: a blocking read waits until at least one byte is there.
  EXPECT_EQ(line.c_cc[VMIN], 1) << what;
  EXPECT_EQ(line.c_cc[VTIME], 0) << what;
  // Ties the two functions together: whatever the builder makes, the read-back check must accept.
  EXPECT_TRUE(ShowsReaderLine(line)) << what;
}

TEST(LineSettingsTest, BuildsTheReaderLineFromAnyBase) {
  const BuildCase cases[] = {
      {"cooked terminal line", {}, {}, B9600, {IMAXBEL, ONLCR, 0, ECHOE}},
      {"odd parity", {INPCK | IGNPAR, 0, PARENB | PARODD, 0}, {}, B38400, {INPCK, 0, PARODD, 0}},
      {"hardware handshake", {0, 0, CRTSCTS, 0}, {0, 0, CLOCAL | HUPCL, 0}, B115200, {}},
      {"two stop bits", {0, 0, CSTOPB, 0}, {}, B19200, {}},
      {"software flow control", {IXON | IXOFF | IXANY, 0, 0, 0}, {}, B1200, {}},
      {"receiver off", {}, {0, 0, CREAD, 0}, B0, {}},
      {"five data bits", {0, 0, CS5, 0}, {0, 0, CSIZE, 0}, B2400, {}},
      {"line-feed translation",
       {INLCR | IGNCR | ISTRIP | PARMRK | IGNBRK, OCRNL, 0, ECHONL | TOSTOP},
       {},
       B4800,
       {0, OCRNL, 0, TOSTOP}},
  };
  for (const BuildCase& c : cases) {
    termios base = CookedBase(c);
    termios line = BuildReaderLineSettings(base);
    ExpectReaderLine(line, c.what);
    // Compared with the base rather than with the mask. In the first row ONLCR stays set although
    // OPOST, which gives it effect, is cleared.
    EXPECT_EQ(line.c_iflag & c.kept.input, base.c_iflag & c.kept.input) << c.what;
    EXPECT_EQ(line.c_oflag & c.kept.output, base.c_oflag & c.kept.output) << c.what;
    EXPECT_EQ(line.c_cflag & c.kept.control, base.c_cflag & c.kept.control) << c.what;
    EXPECT_EQ(line.c_lflag & c.kept.local, base.c_lflag & c.kept.local) << c.what;
  }
}

TEST(LineSettingsTest, ReadBackCheckSpotsARefusedChange) {
  // An all-zero base leaves no stray flags, so each failure below comes from the spoiled setting.
  termios good = BuildReaderLineSettings(termios{});
  struct Refusal {
    const char* what;
    void (*spoil)(termios&);
  };
  // tcsetattr reports success when it could make just some of the changes, so a driver may
  // silently keep an old value; each row imitates one. The seven bits row clears CSIZE first,
  // since CS7 added to CS8 would still read as CS8.
  const Refusal refusals[] = {
      {"speed kept", [](termios& t) { cfsetispeed(&t, B9600); }},
      {"parity kept", [](termios& t) { t.c_cflag |= PARENB; }},
      {"seven bits", [](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | CS7; }},
      {"handshake kept", [](termios& t) { t.c_cflag |= CRTSCTS; }},
      {"still canonical", [](termios& t) { t.c_lflag |= ICANON; }},
  };
  // Without this, a check that rejected everything would pass the loop below.
  EXPECT_TRUE(ShowsReaderLine(good));
  for (const Refusal& r : refusals) {
    // A fresh copy per row keeps one spoiled setting from hiding whether the next is noticed.
    termios spoilt = good;
    r.spoil(spoilt);
    EXPECT_FALSE(ShowsReaderLine(spoilt)) << r.what;
  }
}

}  // namespace
}  // namespace tagomat::test
