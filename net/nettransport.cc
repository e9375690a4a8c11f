/*
 * Gives every transport a default duplex step, which sends all pending bytes and moves sendPtr to
 * sendEnd or else receives once into the free room, and a Peek that reports no support.
 */
#include "net/nettransport.h"

#include "support/error.h"

namespace q9 {

int NetTransport::SendOrReceive(NetIoRanges& io, Error* sendError,
                                Error* recvError) {
  if (io.SendPending() > 0 && !sendError->Failed()) {
    Send(io.sendPtr, io.SendPending(), sendError);
    if (!sendError->Failed()) {
      io.sendPtr = io.sendEnd;
      return 1;
    }
  }
  if (io.RecvRoom() <= 0 || recvError->Failed()) return 0;
  int n = Receive(io.recvPtr, io.RecvRoom(), recvError);
  if (n <= 0) return 0;
  io.recvPtr += n;
  return 1;
}

int NetTransport::Peek(int, char*, int) { return -1; }

}  // namespace q9
