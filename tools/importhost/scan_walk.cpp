/*
 * Walks the argument paths and turns what it finds into records, counts and reasons. Each entry is
 * first classified into a Node by a platform half, std::filesystem on Windows and descriptor-based
 * calls on POSIX, and Walker then decides from the node's type whether to record, count or
 * descend. Walker and a folder's entries call each other recursively, with the parent folder held
 * open while its entries are visited. One Walker serves every argument, so what was seen under one
 * is remembered for the next. The records are sorted and stripped of duplicates only once the walk
 * has ended or been stopped.
 */
#include "scan_walk.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "text.h"

#if defined(_WIN32)
#include <filesystem>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace importhost {
namespace {

// One entry of a folder, or an argument, as the system shows it.
struct Node {
  // Decides what Visit does with the node. When symlinks are followed, a link takes the type of
  // its target, so kSymlink is left for links that were not followed.
  enum class Type : uint8_t {
    kFolder,
    kFile,
    kSpecial,  // FIFO, socket or device: `special` says which
    kSymlink,  // not followed
    kBroken,   // cannot be looked at: `error` says why
    kLoop,     // a chain of symlinks that never ends
  };

  // The bare entry name within its folder, or the whole path as given for an argument.
  std::string name;
  Type type = Type::kBroken;
  const char* special = "";
  uint64_t device = 0;
  uint64_t inode = 0;
  // Filled for regular files; stays 0 for the other types.
  uint64_t size = 0;
  std::string error;
};

// Where a node sorts among its folder's entries: a folder as NAME/, so that
// walking folders in this order lists paths in byte-wise order.
std::string SortKey(const Node& node) {
  // The slash matters where a sibling shares the folder's name as a prefix: with folder "a" and
  // file "a.b", the paths "a.b" and "a/x" sort in that order because '.' comes before '/'. Sorting
  // on plain "a" would visit the folder first.
  return node.type == Node::Type::kFolder ? node.name + "/" : node.name;
}

// The key for the final sort, built from whole paths as SortKey is from single names. The added
// slash puts a record about folder "a" ("a/") after "a.b" and directly before "a/x".
std::string PathKey(const ScanRecord& record) {
  std::string key = record.path;
#if defined(_WIN32)
  std::replace(key.begin(), key.end(), '\\', '/');
#endif
  if (record.folder) key += "/";
  return key;
}

std::string Join(const std::string& folder, const std::string& name) {
#if defined(_WIN32)
  constexpr char kSeparator = '\\';
  const bool ends = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
#else
  constexpr char kSeparator = '/';
  const bool ends = !folder.empty() && folder.back() == '/';
#endif
  // An argument such as "tree/" already ends in a separator, so "tree/" and "tree" both give
  // "tree/a" and overlapping arguments yield equal paths.
  return ends ? folder + name : folder + kSeparator + name;
}

#if defined(_WIN32)

// A folder by its path: Windows has no FIFOs or sockets in its folders, and
// its links are followed only on request.
struct Folder {
  std::filesystem::path path;
  uint64_t device = 0;
  uint64_t inode = 0;
};

const char* SpecialName(std::filesystem::file_type type) {
  return type == std::filesystem::file_type::fifo     ? "a FIFO"
         : type == std::filesystem::file_type::socket ? "a socket"
                                                      : "a device";
}

// Windows shows no inode through std::filesystem: with links followed, a
// file or folder is known by its full path with the links resolved.
void Identify(const std::filesystem::path& path, Node& node) {
  std::error_code ignored;
  node.device = 1;
  node.inode = std::hash<std::wstring>()(std::filesystem::weakly_canonical(path, ignored).native());
}

// Looks at the entry itself first and resolves a link only with `follow`, so an unfollowed link is
// recognised even when its target is gone.
void Classify(const std::filesystem::path& path, bool follow, Node& node) {
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (!error && std::filesystem::is_symlink(status)) {
    if (!follow) {
      node.type = Node::Type::kSymlink;
      return;
    }
    status = std::filesystem::status(path, error);
  }
  if (error) {
    node.type =
        error == std::errc::too_many_symbolic_link_levels ? Node::Type::kLoop : Node::Type::kBroken;
    node.error = error.message();
    return;
  }
  // Without `follow` the device and inode stay 0; the repeat and loop checks that compare them run
  // only with it.
  if (follow) Identify(path, node);
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      node.type = Node::Type::kFolder;
      return;
    case std::filesystem::file_type::regular:
      node.type = Node::Type::kFile;
      node.size = std::filesystem::file_size(path, error);
      if (error) node.size = 0;  // told when the file is opened
      return;
    default:
      node.type = Node::Type::kSpecial;
      node.special = SpecialName(status.type());
      return;
  }
}

bool StatArgument(const std::string& path, Node& node) {
  Classify(PathFromUtf8(path), true, node);
  return node.type != Node::Type::kBroken;
}

std::unique_ptr<Folder> OpenFolder(const Folder* parent, const Node& node, const std::string& path,
                                   bool, std::string& error) {
  auto folder = std::make_unique<Folder>();
  // The path is rebuilt from the parent's native path, not from the display path, which is used
  // for arguments alone.
  folder->path = parent != nullptr ? parent->path / PathFromUtf8(node.name) : PathFromUtf8(path);
  std::error_code status_error;
  if (!std::filesystem::is_directory(folder->path, status_error)) {
    error =
        (status_error ? status_error : std::make_error_code(std::errc::not_a_directory)).message();
    return nullptr;
  }
  folder->device = node.device;
  folder->inode = node.inode;
  return folder;
}

// The folder's entries; "" or the reason the listing stopped.
std::string ListFolder(const Folder& folder, bool follow, std::vector<Node>& nodes) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder.path, error);
  // An error ends the loop but keeps the nodes gathered so far, so the caller can still walk that
  // part.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    Node node;
    node.name = PathToUtf8(it->path().filename());
    Classify(it->path(), follow, node);
    nodes.push_back(std::move(node));
  }
  return error ? error.message() : "";
}

#else

struct Folder {
  // closedir also closes `fd`, which belongs to the stream once fdopendir has succeeded; closing
  // it separately would close it twice. For the same reason a Folder must not be copied, and it is
  // handed around by pointer.
  ~Folder() {
    if (dir != nullptr) closedir(dir);
  }
  DIR* dir = nullptr;
  int fd = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
};

void FromStat(const struct stat& info, Node& node) {
  node.device = static_cast<uint64_t>(info.st_dev);
  node.inode = static_cast<uint64_t>(info.st_ino);
  if (S_ISDIR(info.st_mode)) {
    node.type = Node::Type::kFolder;
  } else if (S_ISREG(info.st_mode)) {
    node.type = Node::Type::kFile;
    node.size = static_cast<uint64_t>(info.st_size);
  } else if (S_ISLNK(info.st_mode)) {
    node.type = Node::Type::kSymlink;
  } else {
    node.type = Node::Type::kSpecial;
    node.special = S_ISFIFO(info.st_mode) ? "a FIFO"
                   : S_ISSOCK(info.st_mode) ? "a socket"
                                            : "a device";
  }
}

// ELOOP is split from the other errors so that Visit reports an endless chain of links as a loop
// and not as unreadable.
void Failed(int error, Node& node) {
  node.type = error == ELOOP ? Node::Type::kLoop : Node::Type::kBroken;
  node.error = std::generic_category().message(error);
}

// `at` is a folder descriptor or AT_FDCWD; symlinks are followed when
// `follow`.
void Classify(int at, const std::string& name, bool follow, Node& node) {
  struct stat info {};
  // The first call describes the link itself and the second overwrites `info` with the target.
  // With `follow`, a dangling link therefore fails here and becomes kBroken; without it, it is
  // just kSymlink.
  if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno, node);
  if (S_ISLNK(info.st_mode) && follow && fstatat(at, name.c_str(), &info, 0) != 0) {
    return Failed(errno, node);
  }
  FromStat(info, node);
}

bool StatArgument(const std::string& path, Node& node) {
  Classify(AT_FDCWD, path, true, node);
  return node.type != Node::Type::kBroken;
}

std::unique_ptr<Folder> OpenFolder(const Folder* parent, const Node& node, const std::string& path,
                                   bool follow, std::string& error) {
  // Opening by name relative to the parent's descriptor means that renaming or replacing a folder
  // higher up cannot redirect the walk.
  const int at = parent != nullptr ? parent->fd : AT_FDCWD;
  const std::string& name = parent != nullptr ? node.name : path;
  // An argument's own symlinks are followed.
  const int no_follow = parent != nullptr && !follow ? O_NOFOLLOW : 0;
  int fd = -1;
  do {
    // The entry may have changed since it was classified. O_DIRECTORY makes the open fail if it is
    // now a FIFO or a file, and O_NOFOLLOW if it is now a symlink.
    fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | no_follow);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = std::generic_category().message(errno);
    return nullptr;
  }
  auto folder = std::make_unique<Folder>();
  struct stat info {};
  if (fstat(fd, &info) != 0 || (folder->dir = fdopendir(fd)) == nullptr) {
    // The message is taken before close, which may change errno. The descriptor is still ours on
    // both failures, and folder->dir is null, so the destructor does not close it again.
    error = std::generic_category().message(errno);
    close(fd);
    return nullptr;
  }
  folder->fd = fd;
  folder->device = static_cast<uint64_t>(info.st_dev);
  folder->inode = static_cast<uint64_t>(info.st_ino);
  return folder;
}

std::string ListFolder(const Folder& folder, bool follow, std::vector<Node>& nodes) {
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call and nothing may run between the null and the test after the loop.
    errno = 0;
    const dirent* entry = readdir(folder.dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Node node;
    node.name = name;
    Classify(folder.fd, name, follow, node);
    nodes.push_back(std::move(node));
  }
  return errno != 0 ? std::generic_category().message(errno) : "";
}

#endif

class Walker {
 public:
  Walker(bool follow, TextTable& texts, std::vector<ScanRecord>& records, WalkCounts& counts,
         const std::function<bool(std::size_t)>& keep_going)
      : follow_(follow),
        texts_(texts),
        records_(records),
        counts_(counts),
        keep_going_(keep_going) {}

  // False once the walk was told to stop.
  bool Argument(const std::string& path) {
    Node node;
    node.name = path;
    StatArgument(path, node);
    // A file named on the command line is reported whatever its name.
    return Visit(nullptr, path, node, true);
  }

 private:
  using Identity = std::pair<uint64_t, uint64_t>;

  // Adds a record whose verdict is already settled. `folder` marks a message about a folder
  // itself, which affects its place in the sort and its match against duplicates.
  void Report(const std::string& path, Verdict verdict, const std::string& reason,
              bool folder = false) {
    ScanRecord record;
    record.path = path;
    record.kind = ScanRecord::Kind::kOther;
    record.verdict = verdict;
    record.reason = texts_.Add(reason);
    record.folder = folder;
    records_.push_back(std::move(record));
  }

  // `parent` is null for an argument. Returns false only when a folder below was told to stop;
  // reports and counts let the walk go on.
  bool Visit(const Folder* parent, const std::string& path, const Node& node, bool named) {
    switch (node.type) {
      case Node::Type::kSymlink:
        ++counts_.symlinks;
        return true;
      case Node::Type::kLoop:
        Report(path, Verdict::kLoop, "a chain of symlinks that never ends (" + node.error + ")");
        return true;
      case Node::Type::kBroken:
        Report(path, Verdict::kUnreadable, "cannot read it: " + node.error);
        return true;
      case Node::Type::kSpecial:
        // A FIFO called "take.aiff" gets a kNotAiff record, while one called "queue" only raises
        // counts_.special.
        if (named || HasAiffName(node.name)) {
          Report(path, Verdict::kNotAiff,
                 std::string("not an AIFF file: it is ") + node.special + ", which is not opened");
        } else {
          ++counts_.special;
        }
        return true;
      case Node::Type::kFile: {
        // insert tells whether the identity is new, so a hard link or followed symlink to a file
        // already recorded counts as repeated.
        if (follow_ && !files_seen_.insert({node.device, node.inode}).second) {
          ++counts_.repeated;
          return true;
        }
        ScanRecord record;
        record.path = path;
        record.bytes = node.size;
        record.device = node.device;
        record.inode = node.inode;
        record.named_aiff = named || HasAiffName(node.name);
        record.argument = parent == nullptr;
        records_.push_back(std::move(record));
        return true;
      }
      case Node::Type::kFolder:
        return VisitFolder(parent, path, node);
    }
    return true;
  }

  bool VisitFolder(const Folder* parent, const std::string& path, const Node& node) {
    if (follow_ && parent != nullptr) {
      const Identity identity{node.device, node.inode};
      // Must come before the folders_seen_ test, since an ancestor is in that set too and would
      // pass as a mere repeat. Example: in tree/a, a link to ".." has the identity of tree, which
      // is in ancestors_, so it is a loop; a link tree/z to a, met after a was walked, is a
      // repeat.
      if (std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
        Report(path, Verdict::kLoop,
               "a symlink to a folder that holds it, so it is not walked again", true);
        return true;
      }
      if (folders_seen_.count(identity) != 0) {
        ++counts_.repeated;
        return true;
      }
    }
    std::string error;
    const std::unique_ptr<Folder> folder = OpenFolder(parent, node, path, follow_, error);
    if (folder == nullptr) {
      Report(path, Verdict::kUnreadable, "cannot read the folder: " + error, true);
      return true;
    }
    const Identity identity{folder->device, folder->inode};
    // Checks again with the identity of the folder actually opened. This also covers arguments,
    // which skip the test above, and on POSIX a folder replaced between the two looks.
    if (follow_ && !folders_seen_.insert(identity).second) {
      ++counts_.repeated;
      return true;
    }
    std::vector<Node> nodes;
    const std::string list_error = ListFolder(*folder, follow_, nodes);
    if (!list_error.empty()) {
      // The entries that were read are still visited below.
      Report(path, Verdict::kUnreadable, "cannot read the whole folder: " + list_error, true);
    }
    // Sorts keys with indexes, leaving the nodes in place.
    std::vector<std::pair<std::string, std::size_t>> order;
    for (std::size_t i = 0; i < nodes.size(); ++i) order.emplace_back(SortKey(nodes[i]), i);
    std::sort(order.begin(), order.end());
    ancestors_.push_back(identity);
    bool going = true;
    for (const auto& [key, index] : order) {
      going = Visit(folder.get(), Join(path, nodes[index].name), nodes[index], false);
      // Leaves by break, not return, so that ancestors_ is popped again.
      if (!going) break;
    }
    ancestors_.pop_back();
    // Once a deeper folder has stopped the walk, keep_going_ is not asked again on the way up.
    return going && keep_going_(records_.size());
  }

  bool follow_;
  TextTable& texts_;
  std::vector<ScanRecord>& records_;
  WalkCounts& counts_;
  // Held by reference, like the outputs above, so the caller's function must outlive the Walker.
  const std::function<bool(std::size_t)>& keep_going_;
  // The open folders from the argument down to the current one.
  std::vector<Identity> ancestors_;
  std::set<Identity> folders_seen_;
  std::set<Identity> files_seen_;
};

}  // namespace

bool HasAiffName(const std::string& name) {
  // Five characters cover the longest suffix: "song.AIF" leaves "g.AIF", lowered to "g.aif", which
  // ends in ".aif". Shorter names are kept whole, and only ASCII letters are lowered.
  std::string tail = name.substr(name.size() > 5 ? name.size() - 5 : 0);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto ends = [&](const std::string& suffix) {
    return tail.size() >= suffix.size() &&
           tail.compare(tail.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".aif") || ends(".aiff") || ends(".aifc");
}

void Walk(const std::vector<std::string>& paths, bool follow, TextTable& texts,
          std::vector<ScanRecord>& records, WalkCounts& counts,
          const std::function<bool(std::size_t listed)>& keep_going) {
  Walker walker(follow, texts, records, counts, keep_going);
  std::vector<std::string> sorted = paths;
  // Sorting first makes the result independent of the order on the command line, including which
  // name of a repeated file is kept with `follow`.
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& path : sorted) {
    // A stopped walk still has its records sorted and merged below.
    if (!walker.Argument(path)) break;
  }
  // Arguments may overlap ("tree" and "tree/sub"): each path once.
  std::stable_sort(records.begin(), records.end(), [](const ScanRecord& a, const ScanRecord& b) {
    return PathKey(a) < PathKey(b);
  });
  // unique compares neighbours only, so it relies on the sort above. Comparing `folder` too keeps
  // a report about a folder apart from a file record with the same path.
  records.erase(std::unique(records.begin(), records.end(),
                            [](const ScanRecord& a, const ScanRecord& b) {
                              return a.path == b.path && a.folder == b.folder;
                            }),
                records.end());
}

}  // namespace importhost
