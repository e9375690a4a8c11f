// MsgNet: messages of network, TLS and RPC.
#ifndef SUPPORT_MSGNET_H
#define SUPPORT_MSGNET_H

#include "support/error.h"

namespace q9 {

class MsgNet {
 public:
  static constexpr int Subsystem = 3;

  // "Partner exited unexpectedly."
  static const MessageId PartnerGone;
  // "Listen %address% failed."
  static const MessageId ListenFailed;
  // "Required positional parameter missing."
  static const MessageId NoPositional;
  // "RpcTransport: partner is not a Tarvonex client/server."
  static const MessageId NotPartner;
  // "Operation '%operation%' failed."
  static const MessageId OperationFailed;
  // "RpcTransport: partial message read"
  static const MessageId PartialRead;
  // "Can't connect an existing connection!"
  static const MessageId Reconnect;
  // "TCP connection accept failed."
  static const MessageId AcceptFailed;
  // "TCP connect to %host% failed."
  static const MessageId ConnectFailed;
  // "TCP listen on %service% failed."
  static const MessageId TcpListenFailed;
  // "TCP receive failed."
  static const MessageId RecvFailed;
  // "TCP send failed."
  static const MessageId SendFailed;
  // "Rpc buffer too big to send!"
  static const MessageId BufferTooBig;
  // "Internal function '%function%' unregistered!"
  static const MessageId FunctionUnregistered;
  // "Connection attempt on unopened rpc!"
  static const MessageId Unopened;
  // "TCP receive interrupted by client."
  static const MessageId RecvInterrupted;
  // "TCP port number %service% is out of range."
  static const MessageId PortRange;
  // "SSL receive failed."
  static const MessageId SslRecvFailed;
  // "SSL send failed."
  static const MessageId SslSendFailed;
  // "Invalid operation for SSL on %service%."
  static const MessageId SslBadOperation;
  // "Fail create ctx on %service%."
  static const MessageId SslCtxFailed;
  // "Failed client SSL connection setup, server not using SSL."
  static const MessageId SslServerNotSsl;
  // "Failed to initialize SSL library."
  static const MessageId SslInit;
  // "Failed client connect, server using SSL.\nClient must add SSL p..."
  static const MessageId SslClientNotSsl;
  // "Unable to generate certificate or private key for server."
  static const MessageId SslGenerateFailed;
  // "Either privatekey.txt or certificate.txt files do not exist."
  static const MessageId SslCredsMissingFiles;
  // "%errortext%"
  static const MessageId NetErrorText;
  // "SSL connection accept failed %error%.\n\tClient must add SSL pr..."
  static const MessageId SslAcceptNotSsl;
  // "TCP %operation% exceeded maximum configured duration of %second..."
  static const MessageId MaxWait;
  // "Unable to get public key for token generation."
  static const MessageId SslPublicKey;
  // "Q9SSLDIR not defined or does not reference a valid directory."
  static const MessageId SslDirInvalid;
  // "Q9SSLDIR directory or key and certificate files not secure."
  static const MessageId SslDirInsecure;
  // "Q9SSLDIR contains credentials, please remove key and certificat..."
  static const MessageId SslDirHasCreds;
  // "Q9SSLDIR or credentials files not owned by Tarvonex process eff..."
  static const MessageId SslDirNotOwner;
  // "Certificate date range invalid."
  static const MessageId SslCertDates;
  // "SSL credentials do not exist."
  static const MessageId SslNoCredentials;
  // "Failed to get certificate's expiration date."
  static const MessageId SslCertExpiry;
  // "The authenticity of '%host%' can't be established,\nthis may be..."
  static const MessageId HostKeyUnknown;
  // "******* WARNING Q9PORT IDENTIFICATION HAS CHANGED! *******\nIt ..."
  static const MessageId HostKeyMismatch;
  // "SSL library must be at least version %sslversion%."
  static const MessageId SslLibraryVersion;
  // "Certificate config.txt: invalid EX value \"%exValue%\", must be..."
  static const MessageId SslConfigEx;
  // "Certificate config.txt: invalid UNITS value, must be either sec..."
  static const MessageId SslConfigUnits;
  // "Fail load key, not of type RSA."
  static const MessageId SslKeyNotRsa;
  // "SSL protocol error (fix the TLS settings): %protocolHost%[\n\t ..."
  static const MessageId SslProtocolError;
  // "Fail to setup Unix-domain socket during %function% with error: ..."
  static const MessageId UnixSocketSetup;
  // "Q9PORT for this server is not valid: %q9port%."
  static const MessageId BadQ9Port;
  // "Cannot find hostname to use for Q9PORT."
  static const MessageId NoHostname;
  // "Certificate failed validation."
  static const MessageId CertInvalid;
  // "Certificate is malformed."
  static const MessageId CertMalformed;
  // "Certificate's subject (%subject%) doesn't match Q9PORT (%port%)."
  static const MessageId CertSubjectMismatch;
  // "Certificate chain failed validation."
  static const MessageId CertChainInvalid;
  // "SSL connection accept failed %acceptFailedError% %failReason%."
  static const MessageId SslAcceptFailed;
  // "SSL connection accept failed (timeout) %acceptTimeoutError%."
  static const MessageId SslAcceptTimeout;
  // "SSL connect to %hostFailed% failed %connectFailedError%[ {%fail..."
  static const MessageId SslConnectFailed;
  // "SSL connect to %hostTimeout% timed out."
  static const MessageId SslConnectTimeout;
  // "SSL received EOF from %hostEOF%, closing connection."
  static const MessageId SslEof;

  // Every record of the group, for checks and listings.
  static const MessageId* const All[];
  static const int Count;
};

}  // namespace q9

#endif  // SUPPORT_MSGNET_H
