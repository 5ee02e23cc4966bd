#pragma once
// The common part of the channels that wrap one inner channel: their
// listeners, the inner channel they own and listen to, and Start and Stop
// passed on to it. Connection events of the inner channel stop here.
#include <memory>
#include <mutex>

#include "plugs/gnssio/Comm.h"

namespace gnssio {

class CommWrapper : public I_Comm, public I_CommListener {
 public:
  ~CommWrapper() override {
    if (auto c = InnerDataComm()) c->RemoveListener(this);
  }
  void AddListener(I_CommListener* l) override { listeners.Add(l); }
  void RemoveListener(I_CommListener* l) override { listeners.Remove(l); }
  void Start() override {
    if (auto c = InnerDataComm()) c->Start();
  }
  void Stop() override {
    if (auto c = InnerDataComm()) c->Stop();
  }
  void OnConnect(I_Comm&) override {}
  void OnDisconnect(I_Comm&) override {}

  CommPtr InnerDataComm() const {
    std::lock_guard lk(innerMu_);
    return inner_data_comm;
  }
  // nothing when it already is the inner channel; else leaves the old one
  void SetInnerDataComm(CommPtr c) {
    CommPtr old;
    {
      std::lock_guard lk(innerMu_);
      if (c == inner_data_comm) return;
      old = inner_data_comm;
      inner_data_comm = c;
    }
    if (old) old->RemoveListener(this);
    if (c) c->AddListener(this);
  }

 protected:
  CommListeners listeners;

 private:
  mutable std::mutex innerMu_;
  CommPtr inner_data_comm;
};

}  // namespace gnssio
