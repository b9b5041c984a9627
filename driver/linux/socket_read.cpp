/*
 * Turns the completion of one event read into a reply frame on its control connection. The frame
 * is built on the completing thread, while sending it and dropping the read from the connection
 * are posted to the loop.
 */
#include "driver/linux/socket_read.h"

#include <algorithm>

#include "driver/linux/control_connection.h"
#include "protocol/socket_frame.h"

namespace quillon {

SocketRead::SocketRead(std::shared_ptr<ControlConnection> conn, uint32_t tag, uint32_t length)
    : conn_(std::move(conn)), tag_(tag), length_(length) {}

Originator SocketRead::owner() const { return conn_.get(); }

NTSTATUS SocketRead::acquireHold() {
  if (conn_->endpoint().removed.load()) return STATUS_DEVICE_REMOVED;
  held_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS SocketRead::prepareBuffer() {
  if (buffer_.size() != length_) buffer_.assign(length_, 0);
  return STATUS_SUCCESS;
}

uint8_t* SocketRead::mapBuffer() {
  if (buffer_.size() != length_) buffer_.assign(length_, 0);
  return buffer_.data();
}

bool SocketRead::installCancel() {
  cancelInstalled_.store(true);
  return true;
}

void SocketRead::complete(NTSTATUS status, uint32_t information) {
  if (status == STATUS_CANCELLED && conn_->endpoint().removed.load()) {
    status = STATUS_DEVICE_REMOVED;
  }
  // An error carries no payload, and a success never copies more than the buffer holds, whatever
  // information says.
  const uint32_t bytes =
      NT_ERROR(status) ? 0 : std::min<uint32_t>(information, static_cast<uint32_t>(buffer_.size()));
  std::vector<uint8_t> reply;
  appendReply(reply, tag_, status, information, std::span(buffer_.data(), bytes));
  auto conn = conn_;
  conn->loop().post([conn, reply = std::move(reply)]() mutable { conn->send(std::move(reply)); });
  // Without a hold no releaseHold is due, so the read is let go here.
  if (!held_) forgetLater();
}

void SocketRead::forgetLater() {
  // The posted task takes over the self-reference, keeping the read alive until forget has run.
  std::shared_ptr<SocketRead> self = std::move(self_);
  conn_->loop().post([self] { self->conn_->forget(self.get()); });
}

}  // namespace quillon
