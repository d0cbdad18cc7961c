// A Unix stream socket that serves each connection on its own thread. The
// rig daemon runs two: the bus socket (IFD handler) and the command socket.
#pragma once
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace rig {

class Listener {
public:
  using Handler = std::function<void(int fd)>;

  Listener() = default;
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds `path` (replacing a stale socket file) and starts accepting.
  bool Start(const std::string& path, Handler handler, std::string* error);
  // Stops accepting, shuts every open connection down and joins the threads.
  // Handlers must return once their connection is shut down.
  void Stop();

private:
  struct Connection {
    int fd = -1;
    std::thread thread;
    bool done = false;
  };

  void AcceptLoop();
  void ReapFinished();

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread acceptThread_;
  std::mutex mu_;
  std::list<Connection> connections_;
  bool stopped_ = false;
};

}  // namespace rig
