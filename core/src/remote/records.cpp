/*
 * Parses JSON text into typed records and turns a parse error into an IoError. The templates are
 * defined here and explicitly instantiated below for each listed record type, so other files can
 * call them for those types only.
 */
#include "tavra/records.hpp"

namespace tavra {

template <class T>
IoResult<T> read_record(std::string_view text) {
  auto value = json::read<T>(text);
  if (!value) return fail(json::to_io_error(value.error()));
  return std::move(*value);
}

template <class T>
IoResult<std::vector<T>> read_record_list(std::string_view text) {
  return read_record<std::vector<T>>(text);
}

IoResult<std::vector<std::string>> read_string_list(std::string_view text) {
  return read_record<std::vector<std::string>>(text);
}

// Each use instantiates both the single-record reader and the list reader for one type.
#define TAVRA_RECORD(T)                                                  \
  template IoResult<T> read_record<T>(std::string_view);                 \
  template IoResult<std::vector<T>> read_record_list<T>(std::string_view);

TAVRA_RECORD(BuildInfo)
TAVRA_RECORD(StreamInfo)
TAVRA_RECORD(StreamHistoryInfo)
TAVRA_RECORD(EventInfo)
TAVRA_RECORD(LoginReply)
TAVRA_RECORD(Whoami)
TAVRA_RECORD(BuildFlagsBody)
TAVRA_RECORD(StreamAdvanceBody)
TAVRA_RECORD(StreamDescriptionBody)
TAVRA_RECORD(P4LoginBody)

#undef TAVRA_RECORD

}  // namespace tavra
