// The texts of errors met in the places the program writes.

#include "tavra/base/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavra {
namespace {

// Failures that come from the system are prefixed with the place and path, and end with the OS
// message and code. Errors the program makes itself keep their text unchanged. Kind and OS code
// always pass through untouched.
TEST(IoErrorPlace, TheSystemsFailuresSayWhereAndTheProgramsOwnStayAsTheyAre) {
  // place is one of the placing functions: it takes the path and the error, and returns the placed
  // error.
  struct Case {
    IoError (*place)(std::string_view, IoError);
    IoError error;
    std::string text;
  };
  const Case cases[] = {
      {in_local_store, io_from_errno(ENOSPC),
       "local store /s/objects/ab/cd: No space left on device (os error 28)"},
      {in_checkout_folder, io_from_errno(ENOSPC),
       "checkout folder /s/objects/ab/cd: No space left on device (os error 28)"},
      {in_checkout_folder, io_from_errno(ENAMETOOLONG),
       "checkout folder /s/objects/ab/cd: File name too long (os error 36)"},
      {in_checkout_folder, io_from_errno(ENOTDIR), "checkout folder /s/objects/ab/cd: Not a directory (os error 20)"},
      {in_local_store, io_from_errno(EISDIR), "local store /s/objects/ab/cd: Is a directory (os error 21)"},
      {in_local_store, io_from_errno(EACCES), "local store /s/objects/ab/cd: Permission denied (os error 13)"},
      {in_checkout_folder, io_other("manifest names one file twice: f"), "manifest names one file twice: f"},
      {in_local_store, io_error(ErrorKind::corrupt_data, "corrupt chunk object x"), "corrupt chunk object x"},
  };
  // Every case is placed under the same path, so only the placing function and the error vary
  // between cases.
  for (const Case& c : cases) {
    const IoError placed = c.place("/s/objects/ab/cd", c.error);
    EXPECT_EQ(placed.display(), c.text);
    EXPECT_EQ(placed.kind, c.error.kind) << c.text;
    EXPECT_EQ(placed.os_code, c.error.os_code) << c.text;
  }
}

}  // namespace
}  // namespace tavra
