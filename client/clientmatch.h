// The similarity match of a received file against local candidates.
//
// The server sends depot content as an open, writes and a close of a
// temporary file, naming local candidates in the open call. The open hands
// the ClientFile to ReconcileOpenMatch, which keeps the call's variables in
// the ClientFile's vars; after the close, clientCloseMatch compares the
// received lines with every candidate through the diff engine and stores
// the best candidate there, where "client-AckMatch" (OnAckMatch) finds it.
//
//   ReconcileOpenMatch(client, clientFile, &e);   // at "client-OpenMatch"
//   ...                                            // content is written
//   clientCloseMatch(client, clientFile, &e);     // at "client-CloseMatch"
#ifndef CLIENT_CLIENTMATCH_H
#define CLIENT_CLIENTMATCH_H

namespace q9 {

class Client;
class ClientFile;
class Error;

// Copies "fromFile", "key" (both required), "diffFlags" and the candidate
// pairs "index"N/"toFile"N of the current call into a new vars dictionary
// of the ClientFile. A missing required variable is left in e.
void ReconcileOpenMatch(Client* client, ClientFile* file, Error* e);

// Compares the received (closed) file with every candidate and, when any
// line matched, stores "index", "toFile", "lower" (matching lines) and
// "upper" (received lines + 1) in the ClientFile's vars. Candidates that
// cannot be read count as no match; the ClientFile stays registered.
void clientCloseMatch(Client* client, ClientFile* file, Error* e);

}  // namespace q9

#endif  // CLIENT_CLIENTMATCH_H
