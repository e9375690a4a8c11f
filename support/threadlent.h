// ThreadLent<T>: one object of type T that each thread keeps and lends to
// one borrower at a time, for work done over and over (a buffer, a digest
// context) that would otherwise make and free one for every item. A
// borrower that asks while the thread's object is lent (a nested use) gets
// a fresh object of its own. The object comes as the last borrower left
// it: the borrower resets what it needs.
//
//   ThreadLent<StrBlock> buffer;
//   buffer->Resize(size);
#ifndef SUPPORT_THREADLENT_H
#define SUPPORT_THREADLENT_H

#include <memory>

namespace q9 {

template <typename T>
class ThreadLent {
 public:
  ThreadLent() {
    Slot& slot = ThreadSlot();
    if (slot.lent) {
      own.reset(new T);
      object = own.get();
      return;
    }
    slot.lent = true;
    object = &slot.object;
  }
  ~ThreadLent() {
    if (!own) ThreadSlot().lent = false;
  }

  ThreadLent(const ThreadLent&) = delete;
  ThreadLent& operator=(const ThreadLent&) = delete;

  T& operator*() { return *object; }
  T* operator->() { return object; }

 private:
  struct Slot {
    T object;
    bool lent = false;
  };
  static Slot& ThreadSlot() {
    thread_local Slot slot;
    return slot;
  }

  T* object = nullptr;
  std::unique_ptr<T> own;  // null while the thread's object is borrowed
};

}  // namespace q9

#endif  // SUPPORT_THREADLENT_H
