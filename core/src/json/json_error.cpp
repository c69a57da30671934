/*
 * A line of 0 means no position is known, so only the message shows; to_io_error carries that text
 * as an IoError of kind other.
 */
#include "tavra/json.hpp"

namespace tavra::json {

std::string JsonError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

IoError to_io_error(const JsonError& err) {
  IoError e;
  e.kind = ErrorKind::other;
  e.message = err.display();
  return e;
}

}  // namespace tavra::json
