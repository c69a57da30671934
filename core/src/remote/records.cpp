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

std::string to_json(const BuildInfo& value) { return json::write_compact(value); }
std::string to_json(const StreamInfo& value) { return json::write_compact(value); }
std::string to_json(const StreamHistoryInfo& value) { return json::write_compact(value); }
std::string to_json(const EventInfo& value) { return json::write_compact(value); }
std::string to_json(const LoginReply& value) { return json::write_compact(value); }
std::string to_json(const Whoami& value) { return json::write_compact(value); }
std::string to_json(const BuildFlagsBody& value) { return json::write_compact(value); }
std::string to_json(const StreamAdvanceBody& value) { return json::write_compact(value); }
std::string to_json(const StreamDescriptionBody& value) { return json::write_compact(value); }
std::string to_json(const P4LoginBody& value) { return json::write_compact(value); }

template <class T>
std::string to_json_list(const std::vector<T>& values) {
  return json::write_compact(values);
}

std::string to_json_list(const std::vector<std::string>& values) { return json::write_compact(values); }

#define TAVRA_RECORD(T)                                                  \
  template IoResult<T> read_record<T>(std::string_view);                 \
  template IoResult<std::vector<T>> read_record_list<T>(std::string_view); \
  template std::string to_json_list<T>(const std::vector<T>&);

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
