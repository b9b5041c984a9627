/*
 * Moves bytes between a non-blocking socket and two buffers, in_ and out_, each with an offset
 * marking what is already used up. onEvents() receives input and dispatchFrames() parses it and
 * hands the frames to deviceControl(), read() or cancelRead(); replies come back through send()
 * and flush(). A client that does not take its replies stops being read: a full output queue
 * pauses both dispatching and EPOLLIN until flush() drains it. Nearly any call can end in
 * onClose_, so closed_ is checked again after calls that may write.
 */
#include "driver/linux/control_connection.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "driver/core/buffered_transfer.h"
#include "driver/linux/socket_read.h"

namespace quillon {

namespace {

std::vector<uint8_t> replyFrame(uint32_t tag, NTSTATUS status, uint32_t information,
                                std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> reply;
  appendReply(reply, tag, status, information, data);
  return reply;
}

}  // namespace

// limits is kept by reference and has to outlive the connection. interest_ starts at EPOLLIN and
// flush() calls modify() on a change alone, so the descriptor has to be registered for EPOLLIN.
ControlConnection::ControlConnection(EventLoop& loop, int fd,
                                     std::shared_ptr<ControlEndpoint> endpoint,
                                     const ServerLimits& limits)
    : loop_(loop), fd_(fd), endpoint_(std::move(endpoint)), limits_(limits), interest_(EPOLLIN) {}

ControlConnection::~ControlConnection() {
  if (!closed_) ::close(fd_);
}

void ControlConnection::close() {
  if (closed_) return;
  // Set before the queue is touched, so a send() reached from cancelAll() returns at once and a
  // second close() does nothing.
  closed_ = true;
  if (!endpoint_->removed.load()) {
    endpoint_->events->cancelAll(this);
    endpoint_->events->closeHandle(this);
  }
  // Taken out of the loop while the descriptor is still open; after ::close() the number may
  // belong to another socket.
  loop_.remove(fd_);
  ::close(fd_);
}

void ControlConnection::send(std::vector<uint8_t> reply) {
  if (closed_) return;
  out_.insert(out_.end(), reply.begin(), reply.end());
  flush();
}

// With nothing queued, flush() runs onClose_ within this call.
void ControlConnection::closeAfterReplies() {
  closing_ = true;
  flush();
}

void ControlConnection::flush() {
  while (!closed_ && outOffset_ < out_.size()) {
    // MSG_NOSIGNAL turns a write to a departed peer into an error return instead of a SIGPIPE for
    // the whole process.
    const ssize_t n = ::send(fd_, out_.data() + outOffset_, out_.size() - outOffset_,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      onClose_();
      return;
    }
    outOffset_ += static_cast<size_t>(n);
  }
  if (closed_) return;
  if (outOffset_ == out_.size()) {
    out_.clear();
    outOffset_ = 0;
    if (closing_) {
      onClose_();
      return;
    }
  }
  // EPOLLOUT is asked for just while output waits, since a socket with room would keep reporting
  // it. At the default limit, 262143 queued bytes still allow reading and 262144 do not.
  uint32_t want = queuedOutput() > 0 ? uint32_t{EPOLLOUT} : 0u;
  if (!closing_ && queuedOutput() < limits_.maxQueuedOutput) want |= EPOLLIN;
  if (want != interest_) {
    interest_ = want;
    loop_.modify(fd_, want);
  }
}

// Also drops entries whose read is already destroyed, which frees their places under
// maxPendingReads.
void ControlConnection::forget(const SocketRead* read) {
  reads_.remove_if([read](const std::weak_ptr<SocketRead>& weak) {
    auto r = weak.lock();
    return !r || r.get() == read;
  });
}

void ControlConnection::onEvents(uint32_t events) {
  // Writing first makes room in the output queue, so frames held back by it can go on below.
  if (events & EPOLLOUT) flush();
  if (closed_) return;
  bool peerGone = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if (events & EPOLLIN) {
    // Keep at most one largest frame plus one read's worth of input.
    constexpr size_t kChunk = 16 * 1024;
    const size_t cap = sizeof(SocketRequestHeader) + kMaxFrameLength + kChunk;
    while (in_.size() - inOffset_ < cap) {
      if (inOffset_ > 0 && inOffset_ == in_.size()) {
        in_.clear();
        inOffset_ = 0;
      }
      const size_t old = in_.size();
      in_.resize(old + kChunk);
      const ssize_t n = ::recv(fd_, in_.data() + old, kChunk, MSG_DONTWAIT);
      // Cuts the buffer back to what arrived; a failed call, with n at -1, leaves the old length.
      in_.resize(old + std::max<ssize_t>(n, 0));
      if (n > 0) {
        if (!dispatchFrames()) {
          onClose_();
          return;
        }
        if (closed_) return;
        if (queuedOutput() >= limits_.maxQueuedOutput) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      peerGone = true;  // end of stream or error
      break;
    }
  } else if (queuedOutput() < limits_.maxQueuedOutput && inOffset_ < in_.size()) {
    // Output drained: go on with the frames that waited for it.
    if (!dispatchFrames()) {
      onClose_();
      return;
    }
  }
  // Comes after the receive loop, so frames a client sent just before leaving can still be carried
  // out.
  if (peerGone && !closed_) onClose_();
  if (!closed_) flush();
}

bool ControlConnection::dispatchFrames() {
  // The limit is tested before a frame, not against its reply, so the last reply may take the
  // queue beyond it.
  while (!closed_ && queuedOutput() < limits_.maxQueuedOutput) {
    const ParsedRequest request =
        parseRequest(std::span(in_.data() + inOffset_, in_.size() - inOffset_));
    if (request.result == ParsedRequest::Result::Malformed) return false;
    if (request.result == ParsedRequest::Result::Incomplete) break;
    switch (static_cast<SocketOp>(request.header.op)) {
      case SocketOp::DeviceControl:
        deviceControl(request);
        break;
      case SocketOp::Read:
        read(request.header);
        break;
      case SocketOp::CancelRead:
        cancelRead(request.header);
        break;
    }
    inOffset_ += request.frameBytes;
  }
  if (inOffset_ == in_.size()) {
    in_.clear();
    inOffset_ = 0;
  }
  return true;
}

void ControlConnection::deviceControl(const ParsedRequest& request) {
  const SocketRequestHeader& h = request.header;
  if (endpoint_->removed.load()) {
    send(replyFrame(h.tag, STATUS_DEVICE_REMOVED, 0));
    return;
  }
  // The client's requested length sizes the buffer, but the reply carries just the t.copied bytes
  // of it.
  std::vector<uint8_t> output(h.outputLength);
  TransferResult t;
  bool known = true;
  if (isRoutedCode(h.code)) {
    t = bufferedTransfer(*endpoint_->handler, h.code, request.input, output, this);
    if (isSetCode(h.code) && t.result.status == STATUS_SUCCESS && endpoint_->settingsChanged) {
      endpoint_->settingsChanged();
    }
  } else {
    t = bufferedTransfer(request.input, output, [&](uint8_t* buffer, uint32_t in, uint32_t out) {
      std::optional<ControlResult> result;
      if (endpoint_->hostRequests) result = endpoint_->hostRequests(h.code, buffer, in, out);
      // A code the host does not know, or a missing hostRequests, is answered with
      // STATUS_INVALID_DEVICE_REQUEST and an information of 0.
      known = result.has_value();
      return result.value_or(ControlResult{STATUS_INVALID_DEVICE_REQUEST, 0});
    });
  }
  send(replyFrame(h.tag, t.result.status, known ? t.result.information : 0,
                  std::span(output.data(), t.copied)));
}

// Entries count against the limit until forget() removes them: with the default of 16, a 17th
// pending read is refused.
void ControlConnection::read(const SocketRequestHeader& h) {
  if (endpoint_->removed.load()) {
    send(replyFrame(h.tag, STATUS_DEVICE_REMOVED, 0));
  } else if (reads_.size() >= limits_.maxPendingReads) {
    send(replyFrame(h.tag, STATUS_INSUFFICIENT_RESOURCES, 0));
  } else {
    auto read = std::make_shared<SocketRead>(shared_from_this(), h.tag, h.outputLength);
    read->start();
    // Listed before the queue sees it, so a forget() made during events->read() finds the entry.
    reads_.push_back(read);
    endpoint_->events->read(*read);
  }
}

void ControlConnection::cancelRead(const SocketRequestHeader& h) {
  // The first read with that tag that is still pending; none: ignored.
  for (const auto& weak : reads_) {
    auto read = weak.lock();
    // A read whose claim() fails is passed over, and the search goes on to a later one with the
    // same tag. The break after the cancel matters too: a forget() reached from it would change
    // the list being walked.
    if (read && read->tag() == h.tag && read->claim()) {
      if (!endpoint_->removed.load()) endpoint_->events->cancelRead(*read);
      break;
    }
  }
}

}  // namespace quillon
