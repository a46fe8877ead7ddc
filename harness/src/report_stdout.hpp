#pragma once
// A machine-readable report on standard output owns it: output that bypasses the capture
// (a test's printf, a write to descriptor 1, a child a test starts) would otherwise land
// inside the document, and no parser would read it. For as long as the report is
// written, descriptor 1 is standard error's, and the report writes to a copy of what
// standard output was.

namespace harness::detail {

class ReportOwnsStdout {
  public:
    // Flushes what was printed before (it stays before the report), then moves
    // standard output aside. When it cannot, the report writes to descriptor 1 as it is.
    ReportOwnsStdout();
    // Flushes what tests printed and left in C's stdout buffer (to standard error), and
    // puts standard output back.
    ~ReportOwnsStdout();
    ReportOwnsStdout(const ReportOwnsStdout&) = delete;
    ReportOwnsStdout& operator=(const ReportOwnsStdout&) = delete;

    // Where the report goes: the original standard output.
    int report_fd() const;

  private:
    int saved_ = -1;
};

}  // namespace harness::detail
