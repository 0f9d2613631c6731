// A client connection as the server keeps it, whichever side accepted it:
// started once, reaped once both of its threads have ended.
#pragma once

namespace sim_broker {

class Client {
 public:
  virtual ~Client() = default;
  // Starts the connection's threads. Once; server thread.
  virtual void start() = 0;
  // True when the connection's threads have all ended. Any thread.
  virtual bool finished() const = 0;
  // Ends the connection and joins its threads. Server thread.
  virtual void stop_and_join() = 0;
};

}  // namespace sim_broker
