// Throughput of the file layer against a plain read/write loop with the
// same buffer size, over a 256 MiB file in the temporary directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/temppath.h"
#include "files/filesys.h"
#include "support/error.h"

using namespace q9;

namespace {

// Every benchmark reports this many bytes a pass, whatever its loop actually moved.
const int64_t kFileSize = 256LL << 20;
// The buffer size for both the plain system calls and the file layer, so the two differ only in
// the layer.
const int kChunk = 65536;

// A chunk of text lines of 79 bytes plus a line end.
std::vector<char> TextChunk(const char* lineEnd) {
  // Whole lines only: with "\n" a line is 80 bytes and 819 fit (65,520 bytes); with "\r\n" it is
  // 81 and 809 fit (65,529), so the chunk is a little under kChunk.
  std::vector<char> chunk;
  std::string line(79, 'x');
  line += lineEnd;
  while (chunk.size() + line.size() <= static_cast<size_t>(kChunk))
    chunk.insert(chunk.end(), line.begin(), line.end());
  return chunk;
}

void PlainWriteFile(const std::string& path, const std::vector<char>& chunk) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The loop stops at the first multiple of the chunk's size at or above kFileSize, so a text
  // chunk makes the file slightly larger than 256 MiB; a failed write ends it early.
  for (int64_t done = 0; done < kFileSize; done += chunk.size())
    if (write(fd, chunk.data(), chunk.size()) < 0) break;
  close(fd);
}

void BM_PlainWrite(benchmark::State& state) {
  std::vector<char> chunk(kChunk, 'b');
  std::string path = TempPath("q9bench.plain");
  for (auto _ : state) PlainWriteFile(path, chunk);
  state.SetBytesProcessed(state.iterations() * kFileSize);
  unlink(path.c_str());
}

void BM_FileIOBinaryWrite(benchmark::State& state) {
  std::vector<char> chunk(kChunk, 'b');
  std::string path = TempPath("q9bench.binary");
  for (auto _ : state) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindBinary));
    f->SetPath(StrPtr(path.c_str()));
    f->permsOnClose = PermReadWrite;
    Error e;
    f->Open(AccessWrite, &e);
    for (int64_t done = 0; done < kFileSize; done += kChunk)
      f->Write(chunk.data(), kChunk, &e);
    f->Close(&e);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  unlink(path.c_str());
}

void BM_TextWriteCrLf(benchmark::State& state) {
  // Lines ending in "\n" go through a file of kind KindText | KindNewlineCrLf, set against the
  // binary write of the same amount.
  std::vector<char> chunk = TextChunk("\n");
  std::string path = TempPath("q9bench.text");
  int64_t written = 0;
  for (auto _ : state) {
    std::unique_ptr<FileSys> f(FileSys::Make(KindText | KindNewlineCrLf));
    f->SetPath(StrPtr(path.c_str()));
    f->permsOnClose = PermReadWrite;
    Error e;
    f->Open(AccessWrite, &e);
    // Progress counts the bytes handed to Write, not the bytes that land in the file.
    for (written = 0; written < kFileSize; written += chunk.size())
      f->Write(chunk.data(), static_cast<int>(chunk.size()), &e);
    f->Close(&e);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  unlink(path.c_str());
}

void BM_PlainRead(benchmark::State& state) {
  std::string path = TempPath("q9bench.read");
  // The file is written once, before timing, with "\r\n" line ends, so every read benchmark reads
  // the same bytes.
  PlainWriteFile(path, TextChunk("\r\n"));
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    // Ends at end of file (0) or on an error (-1).
    while (read(fd, buf.data(), kChunk) > 0) {
    }
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  unlink(path.c_str());
}

// Shared by the binary and text read benchmarks; only the kind given to FileSys::Make differs.
void ReadThrough(benchmark::State& state, FileKind kind) {
  std::string path = TempPath("q9bench.read");
  PlainWriteFile(path, TextChunk("\r\n"));
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    std::unique_ptr<FileSys> f(FileSys::Make(kind));
    f->SetPath(StrPtr(path.c_str()));
    Error e;
    f->Open(AccessRead, &e);
    // Stops when Read returns zero or less.
    while (f->Read(buf.data(), kChunk, &e) > 0) {
    }
    f->Close(&e);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  unlink(path.c_str());
}

void BM_FileIOBinaryRead(benchmark::State& state) {
  ReadThrough(state, KindBinary);
}
void BM_TextReadCrLf(benchmark::State& state) {
  ReadThrough(state, KindText | KindNewlineCrLf);
}

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIOBinaryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWriteCrLf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileIOBinaryRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextReadCrLf)->Unit(benchmark::kMillisecond);

}  // namespace
