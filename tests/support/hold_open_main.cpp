// hold-open: makes the opening of files wait, for browser checks of long
// work (an export) that must find it standing still at a known point however
// fast the machine is. It watches the files directly inside the folders on
// its command line through fanotify permission events (Linux, needs root):
// every open of such a file by any process waits for this program's answer.
//
//   hold-open DIR...
//
// Prints "ready" once the folders are watched. Commands on standard input,
// one per line:
//   pass N   let the next N opens through, then hold the one after
//   free     let every open through until the next "pass"
// Starts as after "pass 0". Prints "held <path>" for every open it holds.
// Ends when standard input closes; the kernel lets held opens through then.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

void answer(int fan, int fd, bool allow) {
  fanotify_response r{};
  r.fd = fd;
  r.response = allow ? FAN_ALLOW : FAN_DENY;
  if (write(fan, &r, sizeof r) != sizeof r) std::perror("hold-open: Antwort");
  close(fd);
}

std::string pathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  const ssize_t n = readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("?");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Aufruf: hold-open ORDNER...\n");
    return 2;
  }
  const int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
  if (fan < 0) {
    std::fprintf(stderr, "hold-open: fanotify nicht verfügbar (%s)\n", std::strerror(errno));
    return 1;
  }
  for (int i = 1; i < argc; i++) {
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, argv[i]) != 0) {
      std::fprintf(stderr, "hold-open: %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("ready\n");

  long passes = 0;  // opens still to let through; -1: all of them
  std::deque<int> held;
  std::string line;
  // Lets held opens through while passes remain.
  auto release = [&] {
    while (!held.empty() && passes != 0) {
      answer(fan, held.front(), true);
      held.pop_front();
      if (passes > 0) passes--;
    }
  };
  for (;;) {
    pollfd fds[2] = {{fan, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      char buf[256];
      const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
      for (size_t nl; (nl = line.find('\n')) != std::string::npos; line.erase(0, nl + 1)) {
        const std::string cmd = line.substr(0, nl);
        if (cmd == "free") passes = -1;
        else if (cmd.rfind("pass ", 0) == 0) passes = std::strtol(cmd.c_str() + 5, nullptr, 10);
        release();
      }
    }
    if (fds[0].revents) {
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = read(fan, buf, sizeof buf);
      if (n <= 0) continue;
      auto* m = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (ssize_t left = n; FAN_EVENT_OK(m, left); m = FAN_EVENT_NEXT(m, left)) {
        if (m->fd < 0) continue;
        if (!(m->mask & FAN_OPEN_PERM)) {
          close(m->fd);
          continue;
        }
        if (held.empty() && passes != 0) {
          answer(fan, m->fd, true);
          if (passes > 0) passes--;
          continue;
        }
        std::printf("held %s\n", pathOf(m->fd).c_str());
        held.push_back(m->fd);
      }
    }
  }
  for (int fd : held) answer(fan, fd, true);
  close(fan);
  return 0;
}
