#include "plugs/gnssio/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utils/Format.h"

namespace gnssio {

namespace {

bool BaudConst(int baud, speed_t& out) {
  static const std::pair<int, speed_t> kRates[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
      {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
      {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
      {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
  for (auto [r, c] : kRates)
    if (r == baud) return out = c, true;
  return false;
}

utils::Error SysErr(const char* what) { return utils::Errorf("%s: %s", what, std::strerror(errno)); }

}  // namespace

std::pair<std::shared_ptr<SerialPort>, utils::Error> SerialPort::Open(const std::string& dev, int baud,
                                                                      int readTimeoutMs) {
  speed_t sp;
  if (!BaudConst(baud, sp)) return {nullptr, utils::Errorf("unsupported baud rate %d", baud)};
  int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {nullptr, SysErr(("open " + dev).c_str())};
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    auto e = SysErr("tcgetattr");
    ::close(fd);
    return {nullptr, e};
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag |= IGNPAR;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, sp);
  ::cfsetospeed(&t, sp);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    auto e = SysErr("tcsetattr");
    ::close(fd);
    return {nullptr, e};
  }
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) {
    auto e = SysErr("pipe");
    ::close(fd);
    return {nullptr, e};
  }
  std::shared_ptr<SerialPort> p(new SerialPort());
  p->fd_ = fd;
  p->wakeRd_ = pipefd[0];
  p->wakeWr_ = pipefd[1];
  p->timeoutMs_ = readTimeoutMs;
  return {p, utils::Error()};
}

SerialPort::~SerialPort() {
  (void)Close();
  if (fd_ >= 0) ::close(fd_);
  if (wakeRd_ >= 0) ::close(wakeRd_);
  if (wakeWr_ >= 0) ::close(wakeWr_);
}

std::pair<int, utils::Error> SerialPort::Read(uint8_t* buf, int n) {
  if (closed_.load()) return {0, utils::Errorf("serial port closed")};
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeRd_, POLLIN, 0}};
  int r;
  do r = ::poll(fds, 2, timeoutMs_);
  while (r < 0 && errno == EINTR);
  if (closed_.load()) return {0, utils::Errorf("serial port closed")};
  if (r < 0) return {0, SysErr("poll")};
  if (r == 0) return {0, utils::Error()};
  if (fds[0].revents & (POLLERR | POLLNVAL)) return {0, utils::Errorf("serial port error")};
  ssize_t k = ::read(fd_, buf, size_t(n));
  if (k < 0) {
    if (errno == EAGAIN || errno == EINTR) return {0, utils::Error()};
    return {0, SysErr("read")};
  }
  // readable with nothing to read: the device has gone away
  if (k == 0 && (fds[0].revents & POLLHUP)) return {0, utils::Errorf("serial port hung up")};
  return {int(k), utils::Error()};
}

std::pair<int, utils::Error> SerialPort::Write(const uint8_t* buf, int n) {
  int done = 0;
  while (done < n) {
    if (closed_.load()) return {done, utils::Errorf("serial port closed")};
    ssize_t k = ::write(fd_, buf + done, size_t(n - done));
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd f{fd_, POLLOUT, 0};
        (void)::poll(&f, 1, 1000);
        continue;
      }
      return {done, SysErr("write")};
    }
    done += int(k);
  }
  return {done, utils::Error()};
}

utils::Error SerialPort::Close() {
  std::lock_guard lk(mu_);
  if (closed_.exchange(true)) return utils::Error();
  if (wakeWr_ >= 0) (void)!::write(wakeWr_, "x", 1);
  // the descriptor stays allocated until the destructor, so a read or write
  // racing with close never touches a descriptor number reused elsewhere
  if (::tcflush(fd_, TCIOFLUSH) != 0 && errno == EBADF) return SysErr("close");
  return utils::Error();
}

}  // namespace gnssio
