// Scripts for the two worker connections of one parallel transfer
// (client-ReceiveFiles with two peers): each step runs on the worker of its
// role, and a barrier makes both wait for each other.
#ifndef TESTS_CLIENT_WORKERSCRIPT_H
#define TESTS_CLIENT_WORKERSCRIPT_H

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/client/clienttesting.h"

// The workers' steps, as the test server reads them.
class WorkerScript {
 public:
  WorkerScript() {
    transmit.push_back(nlohmann::json::parse(
        StepsJson({Call("protocol", {{"server2", "40"}})}))[0]);
  }
  // The steps, run only on the role-th worker (from 0).
  void Add(const std::vector<Step>& steps, int role) {
    for (nlohmann::json step : nlohmann::json::parse(StepsJson(steps))) {
      step["role"] = role;
      transmit.push_back(step);
    }
  }
  // Both workers wait here for each other.
  void Barrier(const char* name) {
    transmit.push_back({{"barrier", name}, {"count", 2}});
  }
  // Plays the steps as one client-ReceiveFiles of two workers in s, and
  // waits for the workers' connections to end.
  void Play(ServiceSession* s) const {
    nlohmann::json cmd = nlohmann::json::parse(StepsJson(
        {Call("protocol", {{"server2", "40"}}),
         Call("client-ReceiveFiles", {{"token", "tok1"},
                                      {"peer", "2"},
                                      {"blockCount", "1"},
                                      {"clientSend", ""},
                                      {"confirm", "dm-TransferFailed"}})}));
    static int counter = 0;
    std::string script = Scratch() + "/workers-" + std::to_string(getpid()) +
                         "-" + std::to_string(counter++) + ".json";
    std::ofstream(script) << nlohmann::json{
        {"cmd", cmd},
        {"transmit", transmit}}.dump();
    s->server.reset(new TestServer({"--pipelined", "--script", script}));
    ASSERT_TRUE(s->server->Start());
    UseFixedSettings(s->api, s->server->Address());
    Error e;
    s->api.Init(&e);
    ASSERT_FALSE(e.Failed());
    s->api.Run("cmd", &s->user);
    s->api.Final(&s->finalError);
    AwaitRelease2(*s->server, 3);
  }

 private:
  nlohmann::json transmit = nlohmann::json::array();
};

#endif  // TESTS_CLIENT_WORKERSCRIPT_H
