// Transfers and the host controller's transaction engine.
//
// One transaction is on the wire at a time. The engine picks the waiting transaction that can
// start earliest (interrupt polls first, then control, then bulk, at equal times), asks the
// device model for its answer when the transaction starts, and applies the result when its wire
// time has passed. Transactions never cross a frame boundary.
#include <algorithm>
#include <tuple>

#include "bus_impl.h"

namespace vx::usb {

using detail::Device;
using detail::InFlight;
using detail::Outcome;
using detail::Pipe;
using detail::Stage;
using detail::Transfer;
using timing::kFrame;
using timing::kSof;

namespace {

// Pushes a transaction of `duration` starting no earlier than `t` into a frame's usable window.
Ticks Fit(Ticks t, Ticks duration) {
  // The division rounds t down to its frame. If a frame were 1000 ticks with 10 reserved at its
  // start, a 50-tick transaction wanted at 970 would end at 1020 and so moves to 1010. The
  // duration must fit one frame's window, as the moved start is not checked again.
  const Ticks frame_start = t / kFrame * kFrame;
  if (t < frame_start + kSof) t = frame_start + kSof;
  if (t + duration > frame_start + kFrame) t = frame_start + kFrame + kSof;
  return t;
}

int PriorityClass(const Pipe& p) {
  switch (p.info.type()) {
    case EndpointType::kInterrupt:
      return 0;
    case EndpointType::kControl:
      return 1;
    default:
      return 2;
  }
}

// Longest wire time the head's next transaction can take.
Ticks WorstCase(const Pipe& p, const Transfer& t) {
  const size_t mps = p.info.max_packet_size();
  switch (t.stage) {
    case Stage::kSetup:
      return timing::kSetupStage;
    case Stage::kStatus:
      return timing::kStatusStage;
    case Stage::kData:
      break;
  }
  // A control read already holds its whole answer, which may be shorter than wLength, so its count
  // runs on in_data. The others go by the length asked for.
  const size_t left =
      t.type == EndpointType::kControl && t.in ? t.in_data.size() - t.done : t.length - t.done;
  return timing::TransactionTime(std::min(left, mps));
}

// Gives the largest power of two that exceeds neither the interval nor the cap: an interval of 10
// gives 8 if the cap allows it, and 0 gives 1.
uint32_t PollFrames(uint8_t interval) {
  uint32_t frames = 1;
  while (frames * 2 <= std::min<uint32_t>(interval, timing::kMaxPollingFrames)) frames *= 2;
  return frames;
}

// With a packet size of 0 no byte would ever move and a transfer would go on without end.
// Endpoints refused here get no pipe, so submissions to them fail with kStatusInvalidParameter.
bool ValidDataEndpoint(const EndpointInfo& e) {
  const auto type = e.type();
  return (type == EndpointType::kBulk || type == EndpointType::kInterrupt) &&
         e.max_packet_size() >= 1 && e.max_packet_size() <= timing::kMaxPacketSize &&
         (e.bEndpointAddress & 0x7F) != 0;
}

}  // namespace

// ---- Submission ----

SubmitResult Bus::Impl::SubmitControl(Device& device, const SetupPacket& setup,
                                      std::span<const uint8_t> out_data, Ticks timeout, bool by_bus,
                                      Completion completion) {
  auto t = std::make_unique<Transfer>();
  t->device = device.handle;
  t->endpoint = 0;
  t->type = EndpointType::kControl;
  t->in = (setup.bmRequestType & kRequestDirectionIn) != 0;
  t->by_bus = by_bus;
  t->setup = setup;
  t->out.assign(out_data.begin(), out_data.end());
  t->length = setup.wLength;
  t->stage = Stage::kSetup;
  t->completion = std::move(completion);
  return Enqueue(device.control, std::move(t), timeout);
}

SubmitResult Bus::Impl::SubmitData(Device& device, Pipe& pipe, size_t length,
                                   std::span<const uint8_t> out_data, Ticks timeout,
                                   Completion completion) {
  auto t = std::make_unique<Transfer>();
  t->device = device.handle;
  t->endpoint = pipe.info.bEndpointAddress;
  t->type = pipe.info.type();
  t->in = pipe.info.is_in();
  t->out.assign(out_data.begin(), out_data.end());
  t->length = length;
  if (t->in) t->in_data.reserve(length);
  t->completion = std::move(completion);
  return Enqueue(pipe, std::move(t), timeout);
}

SubmitResult Bus::Impl::Enqueue(Pipe& pipe, std::unique_ptr<Transfer> owned, Ticks timeout) {
  // The reference stays good after the move below because only ownership passes to transfers_. The
  // pipe queues hold plain pointers to these heap objects.
  Transfer& t = *owned;
  t.id = next_transfer_++;
  t.submitted = Now();
  transfers_.emplace(t.id, std::move(owned));
  // The time-out runs from submission, so waiting in the queue counts too; 0 sets none.
  if (timeout > 0) {
    t.timeout_event = At(Now() + timeout, "usb timeout", [this, id = t.id] { OnTimeout(id); });
  }
  pipe.queue.push_back(&t);
  if (pipe.halted) {
    // Finishing from an event lets the client have the id before its completion runs.
    FinishLater(t, kStatusUnsuccessful);
  } else if (pipe.queue.size() == 1) {
    MakeHead(pipe, Now());
  }
  Kick();
  return {kStatusSuccess, t.id};
}

// Called when a pipe gets a new head. The NAK that parked the pipe belonged to the old head, so
// the new one gets a try of its own.
void Bus::Impl::MakeHead(Pipe& pipe, Ticks now) {
  pipe.parked = false;
  pipe.eligible_at = pipe.periodic() ? NextPollSlot(pipe, now) : now;
}

// ---- Completion ----

void Bus::Impl::RemoveFromQueue(Transfer& t) {
  Device* d = FindDevice(t.device);
  Pipe* p = d == nullptr ? nullptr : FindPipe(*d, t.endpoint);
  if (p == nullptr) return;
  // Complete calls this again for a transfer that FinishLater has already taken out; the failed
  // search makes that harmless.
  auto it = std::find(p->queue.begin(), p->queue.end(), &t);
  if (it == p->queue.end()) return;
  const bool was_head = it == p->queue.begin();
  p->queue.erase(it);
  if (was_head && !p->queue.empty()) MakeHead(*p, Now());
}

// Ends a transfer without running its completion inside the caller's call. The transfer leaves its
// queue now but stays in transfers_ until the event, and finishing keeps a second cancel, the
// time-out or the end of its transaction from acting on it meanwhile.
bool Bus::Impl::FinishLater(Transfer& t, Status status) {
  if (t.finishing) return false;
  t.finishing = true;
  RemoveFromQueue(t);
  if (t.timeout_event != 0) machine_.CancelEvent(t.timeout_event);
  t.timeout_event = 0;
  At(Now(), "usb complete", [this, id = t.id, status] {
    auto it = transfers_.find(id);
    if (it != transfers_.end()) Complete(*it->second, status);
  });
  Kick();
  return true;
}

void Bus::Impl::OnTimeout(TransferId id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end() || it->second->finishing) return;
  // This event is the one now firing, so its id is cleared to keep Complete from cancelling it.
  it->second->timeout_event = 0;
  Complete(*it->second, kStatusIoTimeout);
}

void Bus::Impl::Complete(Transfer& t, Status status) {
  RemoveFromQueue(t);
  if (t.timeout_event != 0) machine_.CancelEvent(t.timeout_event);
  t.timeout_event = 0;
  // The pipes change before the completion runs, so a client that has just set a configuration can
  // submit to the new endpoints from its callback.
  if (Device* d = FindDevice(t.device);
      d != nullptr && d->connected && IsSuccess(status) && t.type == EndpointType::kControl) {
    Snoop(*d, t);
  }
  Record(t, status);
  // The transfer leaves the map before the callback, which may therefore submit or cancel freely;
  // Cancel on its own id returns false. owned keeps the object alive until the return, so the span
  // in r.data is valid only during the callback.
  auto owned = std::move(transfers_[t.id]);
  transfers_.erase(t.id);
  if (owned->completion) {
    TransferResult r;
    r.id = owned->id;
    r.status = status;
    r.bytes = owned->done;
    if (owned->in) r.data = std::span<const uint8_t>(owned->in_data.data(), owned->done);
    owned->completion(r);
  }
  Kick();
}

void Bus::Impl::Record(const Transfer& t, Status status) {
  // Device 3 with endpoint 0x81 gives 0x381. The next word holds the status in its high 32 bits
  // and the bytes moved in its low 32.
  const uint64_t where = (t.device << 8) | t.endpoint;
  const uint64_t what = (uint64_t{static_cast<uint32_t>(status)} << 32) | (t.done & 0xFFFFFFFFu);
  const char* name = t.type == EndpointType::kControl ? "usb control"
                     : t.type == EndpointType::kBulk  ? "usb bulk"
                                                      : "usb interrupt";
  machine_.trace().Record(Now(), machine_.CurrentContext(), machine::TraceKind::kTransfer, where,
                          what, name);
  if (!log.keeping()) {
    log.Add(TransferRecord{});  // counted, not kept
    return;
  }
  TransferRecord r = RecordOf(t);
  r.status = status;
  r.completed = Now();
  log.Add(std::move(r));
}

TransferRecord Bus::Impl::RecordOf(const Transfer& t) const {
  const Device* d = FindDevice(t.device);
  TransferRecord r;
  r.id = t.id;
  r.device = t.device;
  r.port = d != nullptr ? d->port : 0;
  r.address = d != nullptr ? d->address : 0;
  r.endpoint = t.endpoint;
  r.type = t.type;
  r.in = t.in;
  r.by_bus = t.by_bus;
  r.setup = t.setup;
  r.requested = t.length;
  const auto& bytes = t.in ? t.in_data : t.out;
  // data holds only the bytes that moved, while out_data below keeps the whole OUT buffer, so a
  // partial write shows both.
  r.data.assign(bytes.begin(),
                bytes.begin() + static_cast<ptrdiff_t>(std::min(t.done, bytes.size())));
  r.out_data = t.out;
  r.status = kStatusPending;
  r.submitted = t.submitted;
  r.started = t.started;
  r.packets = t.packets;
  return r;
}

std::vector<TransferRecord> Bus::Impl::Pending() const {
  std::vector<TransferRecord> out;
  for (const auto& [id, t] : transfers_) out.push_back(RecordOf(*t));
  // The map has no order of its own; rising ids give submission order. Transfers whose completion
  // is scheduled but not yet delivered are listed too.
  std::sort(out.begin(), out.end(),
            [](const TransferRecord& a, const TransferRecord& b) { return a.id < b.id; });
  return out;
}

bool Bus::Impl::Cancel(TransferId id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return false;
  return FinishLater(*it->second, kStatusCancelled);
}

size_t Bus::Impl::Abort(Pipe& pipe, Status status) {
  std::vector<Transfer*> pending(pipe.queue.begin(), pipe.queue.end());
  size_t n = 0;
  for (Transfer* t : pending) n += FinishLater(*t, status) ? 1 : 0;
  return n;
}

// Each round looks the pipe up afresh, because a completion may reconfigure the device or reset
// the pipe. Callbacks cannot keep the loop going: what they submit to a halted pipe leaves the
// queue at once in Enqueue.
void Bus::Impl::FailHaltedQueue(DeviceHandle handle, uint8_t endpoint) {
  for (;;) {
    Device* d = FindDevice(handle);
    Pipe* p = d == nullptr ? nullptr : FindPipe(*d, endpoint);
    if (p == nullptr || !p->halted || p->queue.empty()) return;
    Complete(*p->queue.front(), kStatusUnsuccessful);
  }
}

// ---- Configuration ----

// Standard requests that change the device's pipes take effect when they succeed.
void Bus::Impl::Snoop(Device& device, const Transfer& t) {
  const SetupPacket& s = t.setup;
  if (s.bmRequestType == 0x00 && s.bRequest == request::kSetConfiguration) {
    ApplyConfiguration(device, static_cast<uint8_t>(s.wValue & 0xFF));
  } else if (s.bmRequestType == 0x01 && s.bRequest == request::kSetInterface) {
    ApplyInterface(device, static_cast<uint8_t>(s.wIndex & 0xFF),
                   static_cast<uint8_t>(s.wValue & 0xFF));
  } else if (s.bmRequestType == 0x02 && s.bRequest == request::kClearFeature &&
             s.wValue == kFeatureEndpointHalt) {
    if (Pipe* p = FindPipe(device, static_cast<uint8_t>(s.wIndex & 0xFF));
        p != &device.control && p != nullptr) {
      p->halted = false;
    }
  }
}

void Bus::Impl::RemovePipes(Device& device, bool all, uint8_t interface) {
  for (auto it = device.pipes.begin(); it != device.pipes.end();) {
    if (all || it->second.interface == interface) {
      // This must precede the erase, because the queue lives in the Pipe and RemoveFromQueue has
      // to find it. The transfers themselves stay in transfers_ until their events.
      Abort(it->second, kStatusCancelled);
      it = device.pipes.erase(it);
    } else {
      ++it;
    }
  }
}

void Bus::Impl::AddPipes(Device& device, const InterfaceSetting& setting) {
  for (const EndpointInfo& e : setting.endpoints) {
    if (!ValidDataEndpoint(e) || device.pipes.count(e.bEndpointAddress) != 0) continue;
    Pipe p;
    p.info = e;
    p.interface = setting.bInterfaceNumber;
    p.poll_frames = PollFrames(e.bInterval);
    device.pipes.emplace(e.bEndpointAddress, std::move(p));
  }
}

void Bus::Impl::ApplyConfiguration(Device& device, uint8_t value) {
  RemovePipes(device, true, 0);
  device.alternate.clear();
  device.configuration_value = value;
  const ConfigurationInfo& c = device.info.configuration;
  // Value 0 or an unknown value leaves the device without data pipes, though configuration_value
  // records it. Otherwise each interface starts in setting 0.
  if (value == 0 || value != c.bConfigurationValue) return;
  for (const InterfaceInfo& i : c.interfaces) {
    const InterfaceSetting* s = i.Setting(0);
    if (s == nullptr) continue;
    AddPipes(device, *s);
    device.alternate[i.number] = 0;
  }
}

void Bus::Impl::ApplyInterface(Device& device, uint8_t interface, uint8_t alternate) {
  if (device.configuration_value == 0) return;
  const InterfaceInfo* i = device.info.configuration.Interface(interface);
  const InterfaceSetting* s = i == nullptr ? nullptr : i->Setting(alternate);
  if (s == nullptr) return;
  // The old pipes go first, since two settings may use the same address and AddPipes skips one
  // already present. Choosing the current setting again therefore gives fresh pipes that are not
  // halted.
  RemovePipes(device, false, interface);
  AddPipes(device, *s);
  device.alternate[interface] = alternate;
}

// ---- Engine ----

Ticks Bus::Impl::NextPollSlot(const Pipe& pipe, Ticks t) const {
  int64_t frame = (t + kFrame - 1) / kFrame;  // the first frame starting at or after t
  // Polls fall on multiples of the period, at least one period after the last. With period 8, the
  // last poll in frame 16 and t inside frame 17, frame goes from 18 to 24, and the rounding leaves
  // 24. The large negative initial last_poll_frame frees a new pipe from this limit.
  frame = std::max<int64_t>(frame, pipe.last_poll_frame + pipe.poll_frames);
  const int64_t period = pipe.poll_frames;
  frame = (frame + period - 1) / period * period;
  return frame * kFrame + kSof;
}

void Bus::Impl::Kick() {
  if (in_engine_ || in_flight_.transfer != 0) return;  // the engine looks again when it ends
  Device* d = nullptr;
  Pipe* p = nullptr;
  const Ticks when = NextStart(Now(), &d, &p);
  if (when != machine::kInfinite) ScheduleEngine(when);
}

void Bus::Impl::ScheduleEngine(Ticks when) {
  if (engine_event_ != 0) {
    // At most one engine event is pending. An earlier one is enough, since EngineEvent works out
    // the next start anew when it fires.
    if (engine_due_ <= when) return;
    machine_.CancelEvent(engine_event_);
  }
  engine_due_ = when;
  engine_event_ = At(when, "usb engine", [this] { EngineEvent(); });
}

void Bus::Impl::EngineEvent() {
  engine_event_ = 0;
  in_engine_ = true;
  const Ticks now = Now();
  if (in_flight_.transfer != 0) {
    if (in_flight_.end > now) {
      in_engine_ = false;
      ScheduleEngine(in_flight_.end);
      return;
    }
    // This comes before NextStart because it frees the wire and settles what the pipe's head does
    // next. in_engine_ stays set throughout, so a Kick from a callback does not schedule an event
    // of its own.
    EndTransaction();
  }
  Device* d = nullptr;
  Pipe* p = nullptr;
  Ticks next = NextStart(now, &d, &p);
  if (next == now) {
    StartTransaction(*d, *p);
    next = in_flight_.end;
  }
  in_engine_ = false;
  if (next != machine::kInfinite) ScheduleEngine(next);
}

Ticks Bus::Impl::NextStart(Ticks now, Device** device, Pipe** pipe) {
  Ticks best = machine::kInfinite;
  std::tuple<Ticks, int, Ticks, TransferId> best_key{machine::kInfinite, 0, 0, 0};
  auto consider = [&](Device& d, Pipe& p) {
    if (p.queue.empty() || p.parked || p.halted) return;
    const Transfer& t = *p.queue.front();
    const Ticks start = Fit(std::max(now, p.eligible_at), WorstCase(p, t));
    // Equal starts are settled by class, then by the longest wait, then by id. A bulk pipe's
    // eligible_at moves to the present after each packet that leaves more to do, so two bulk pipes
    // that could both start now take turns.
    const std::tuple<Ticks, int, Ticks, TransferId> key{start, PriorityClass(p), p.eligible_at,
                                                        t.id};
    if (key < best_key) {
      best_key = key;
      best = start;
      *device = &d;
      *pipe = &p;
    }
  };
  for (const auto& [number, port] : ports_) {
    Device* d = FindDevice(port->device);
    if (d == nullptr || !d->connected) continue;
    consider(*d, d->control);
    for (auto& [address, p] : d->pipes) consider(*d, p);
  }
  return best;
}

void Bus::Impl::StartTransaction(Device& device, Pipe& pipe) {
  Transfer& t = *pipe.queue.front();
  const Ticks now = Now();
  DeviceModel* model = FindPort(device.port)->model;
  if (t.started < 0) t.started = now;
  // Readiness signalled before the model is asked does not count. A signal from here on is latched
  // and read by EndTransaction.
  pipe.ready_latched = false;
  if (pipe.periodic()) pipe.last_poll_frame = now / kFrame;

  InFlight f;
  f.transfer = t.id;
  f.device = device.handle;
  PacketRecord packet;
  packet.start = now;
  const size_t mps = pipe.info.max_packet_size();
  Ticks duration = 0;

  auto complete = [&](Status status, bool halt) {
    f.outcome = Outcome::kComplete;
    f.status = status;
    f.halt = halt;
  };
  auto park = [&](Handshake h) {
    f.outcome = h == Handshake::kNoResponse ? Outcome::kParkSilent : Outcome::kPark;
  };

  if (t.type == EndpointType::kControl) {
    switch (t.stage) {
      case Stage::kSetup: {
        packet.kind = PacketKind::kSetup;
        packet.bytes = 8;
        duration = timing::kSetupStage;
        // The model gets the whole request here, with all its OUT data; the data stage that
        // follows only spends wire time.
        ControlReply reply = model->Control(t.setup, t.out);
        packet.handshake = reply.handshake;
        switch (reply.handshake) {
          case Handshake::kAck:
            t.processing = std::max<Ticks>(0, reply.processing);
            if (t.in) {
              t.in_data = std::move(reply.data);
              if (t.in_data.size() > t.length) t.in_data.resize(t.length);
            }
            f.outcome = Outcome::kNextStage;
            // Device time is charged just before the status stage, so when there is a data stage
            // the delay waits until that is over.
            f.next_stage = t.length > 0 ? Stage::kData : Stage::kStatus;
            f.delay = t.length > 0 ? 0 : t.processing;
            break;
          case Handshake::kStall:
            // The device refuses in the data or status stage, after its processing time.
            t.stalled = true;
            t.processing = std::max<Ticks>(0, reply.processing);
            f.outcome = Outcome::kNextStage;
            f.next_stage = Stage::kStatus;
            f.delay = t.processing;
            break;
          case Handshake::kNak:
          case Handshake::kNoResponse:
            park(reply.handshake);
            break;
        }
        // A refusal shows in the status stage; the setup packet itself was accepted.
        if (reply.handshake == Handshake::kStall) packet.handshake = Handshake::kAck;
        break;
      }
      case Stage::kData: {
        const size_t total = t.in ? t.in_data.size() : t.length;
        const size_t chunk = std::min(total - t.done, mps);
        packet.kind = t.in ? PacketKind::kDataIn : PacketKind::kDataOut;
        packet.bytes = static_cast<uint16_t>(chunk);
        duration = timing::TransactionTime(chunk);
        t.done += chunk;
        // A short packet ends a read early. With wLength 64, packet size 8 and an 18-byte answer
        // the chunks are 8, 8 and 2, and 2 < 8 ends it. A 16-byte answer needs a third, empty
        // packet.
        const bool over = t.done == t.length || (t.in && chunk < mps);
        if (over) {
          f.outcome = Outcome::kNextStage;
          f.next_stage = Stage::kStatus;
          f.delay = t.processing;
        } else {
          f.outcome = Outcome::kContinue;
        }
        break;
      }
      case Stage::kStatus:
        packet.kind = PacketKind::kStatus;
        duration = timing::kStatusStage;
        packet.handshake = t.stalled ? Handshake::kStall : Handshake::kAck;
        // No halt is set, so the default pipe takes the next setup packet even after a stall.
        complete(t.stalled ? kStatusUnsuccessful : kStatusSuccess, false);
        break;
    }
  } else if (t.in) {
    const size_t max = std::min(t.length - t.done, mps);
    InReply reply = model->In(t.endpoint, max);
    packet.kind = PacketKind::kDataIn;
    packet.handshake = reply.handshake;
    duration = timing::TransactionTime(0);
    switch (reply.handshake) {
      case Handshake::kAck:
        if (reply.data.size() > max) {  // babble: the device sent more than asked
          duration = timing::TransactionTime(max);
          packet.bytes = static_cast<uint16_t>(max);
          complete(kStatusUnsuccessful, true);
          break;
        }
        packet.bytes = static_cast<uint16_t>(reply.data.size());
        duration = timing::TransactionTime(reply.data.size());
        t.in_data.insert(t.in_data.end(), reply.data.begin(), reply.data.end());
        t.done += reply.data.size();
        // With packet size 64 and 200 bytes asked for, answers of 64 and 10 end the transfer as a
        // success with 74 bytes. A full packet below the length asked for leads to another
        // transaction.
        if (t.done == t.length || reply.data.size() < mps) {
          complete(kStatusSuccess, false);
        } else {
          f.outcome = Outcome::kContinue;
        }
        break;
      case Handshake::kStall:
        complete(kStatusUnsuccessful, true);
        break;
      case Handshake::kNak:
      case Handshake::kNoResponse:
        park(reply.handshake);
        break;
    }
  } else {
    const size_t chunk = std::min(t.length - t.done, mps);
    const Handshake h =
        model->Out(t.endpoint, std::span<const uint8_t>(t.out.data() + t.done, chunk));
    packet.kind = PacketKind::kDataOut;
    packet.bytes = static_cast<uint16_t>(chunk);
    packet.handshake = h;
    // The data goes out before the handshake, so a refused chunk costs its full wire time. done
    // moves only on kAck, so after a NAK the same chunk is sent again.
    duration = timing::TransactionTime(chunk);
    switch (h) {
      case Handshake::kAck:
        t.done += chunk;
        // 128 bytes at packet size 64 take two packets with no empty one after them; a client that
        // wants one writes it separately with empty data.
        if (t.done == t.length) {
          complete(kStatusSuccess, false);
        } else {
          f.outcome = Outcome::kContinue;
        }
        break;
      case Handshake::kStall:
        complete(kStatusUnsuccessful, true);
        break;
      case Handshake::kNak:
      case Handshake::kNoResponse:
        park(h);
        break;
    }
  }

  f.end = now + duration;
  packet.end = f.end;
  t.packets.push_back(packet);
  in_flight_ = f;
}

void Bus::Impl::EndTransaction() {
  const InFlight f = in_flight_;
  in_flight_ = InFlight{};
  auto it = transfers_.find(f.transfer);
  // The transfer may have timed out or been cancelled while its packet was on the wire; the
  // outcome is then dropped.
  if (it == transfers_.end() || it->second->finishing) return;
  Transfer& t = *it->second;
  Device* d = FindDevice(f.device);
  if (d == nullptr || !d->connected) return;  // the detach completes it
  Pipe* p = FindPipe(*d, t.endpoint);
  if (p == nullptr || p->queue.empty() || p->queue.front() != &t) return;
  const Ticks now = Now();
  switch (f.outcome) {
    case Outcome::kContinue:
      p->eligible_at = p->periodic() ? NextPollSlot(*p, now) : now;
      break;
    case Outcome::kNextStage:
      t.stage = f.next_stage;
      p->eligible_at = now + f.delay;
      break;
    case Outcome::kPark:
      // The model became ready while its NAK was still on the wire. Parking now would mean waiting
      // for a signal that has already been given.
      if (p->ready_latched) {
        p->eligible_at = p->periodic() ? NextPollSlot(*p, now) : now;
      } else {
        p->parked = true;
      }
      break;
    case Outcome::kParkSilent:
      t.silent = true;
      p->parked = true;
      break;
    case Outcome::kComplete: {
      // Saved because Complete destroys t. halted is set first, so a transfer submitted from the
      // completion fails instead of going out. The stalled transfer is reported before those
      // queued behind it.
      const uint8_t endpoint = t.endpoint;
      if (f.halt) p->halted = true;
      Complete(t, f.status);
      if (f.halt) FailHaltedQueue(f.device, endpoint);
      break;
    }
  }
}

}  // namespace vx::usb
