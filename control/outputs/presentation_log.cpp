#include "control/outputs/presentation_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "control/base/fd_io.h"
#include "control/base/quoted_text.h"
#include "control/base/user_message.h"

namespace tagomat {
namespace {

constexpr mode_t kOwnerOnly = 0600;

int Failed(std::string& failure, std::string reason) {
  failure = std::move(reason);
  return 1;
}

// Standard output for the log alone; the program's own texts, and the
// commands', go where standard error goes.
int TakeStandardOutput() {
  const int log = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (log < 0)
    return -1;
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(log);
    return -1;
  }
  return log;
}

}  // namespace

int PresentationLog::Open(const std::string& path, LogFormat format, std::string& failure) {
  m_format = format;
  m_shownName = path == kLogToStandardOutput ? "standard output" : QuotedForMessage(path);
  if (path == kLogToStandardOutput) {
    m_fd = UniqueFd(TakeStandardOutput());
    if (!m_fd.valid())
      return Failed(failure, "log on standard output: " + std::string(std::strerror(errno)));
    return 0;
  }
  // Not held up by a named pipe that nobody reads: that is refused at once.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool made = true;
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, kOwnerOnly);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = open(path.c_str(), flags);
  }
  // Each line is then written whole, however long a reader takes.
  if (fd >= 0)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Above the standard streams, so that a stream the program was started
  // without (and later gets /dev/null for) never becomes the log; and
  // close-on-exec, so that no command holds it.
  m_fd = UniqueFd(MoveAboveStandardStreams(fd));
  if (!m_fd.valid())
    return Failed(failure, "log " + m_shownName + ": " + std::strerror(errno));
  // The umask may have taken bits from a new file's mode: the owner must
  // be able to read and write it, and nobody else anything.
  if (made)
    fchmod(m_fd.get(), kOwnerOnly);
  struct stat status {};
  const bool empty =
      fstat(m_fd.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
  if (format == LogFormat::kTsv && empty && !WriteAll(m_fd.get(), LogHeader()))
    return Failed(failure, "log " + m_shownName + ": " + std::strerror(errno));
  return 0;
}

void PresentationLog::Write(const PresentationRecord& record) {
  if (!m_fd.valid())
    return;
  if (WriteAll(m_fd.get(), LogLine(record, m_format))) {
    m_toldFailure = false;
    return;
  }
  if (!m_toldFailure)
    TellUser("log " + m_shownName + ": " + std::strerror(errno) + "; presentations are not logged");
  m_toldFailure = true;
}

}  // namespace tagomat
