// The name /proc/self/fd gives an open descriptor: it names what the
// descriptor holds (a file, a directory, a link's own inode), whatever
// path leads there now. Written by hand, as it is made for every file a
// command touches.
//
//   DescriptorName name(fd);
//   readlink(name.Text(), buffer, sizeof buffer);
#ifndef FILES_DESCRIPTORNAME_H
#define FILES_DESCRIPTORNAME_H

namespace q9 {

class DescriptorName {
 public:
  explicit DescriptorName(int fd);
  const char* Text() const { return text; }

 private:
  char text[32];  // "/proc/self/fd/" and any int
};

}  // namespace q9

#endif  // FILES_DESCRIPTORNAME_H
