# Writes OUTPUT: a C++ source holding the PEM bundle INPUT as a byte array, so the program
# carries its own root authorities and never reads the system store at run time.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} at build time. Do not edit.\n#include \"tavra/http_agent.hpp\"\n\nnamespace tavra {\nnamespace {\nconst unsigned char kRootCertificates[${size}] = {\n${bytes}};\n}  // namespace\n\nstd::span<const char> builtin_root_certificates() { return {reinterpret_cast<const char*>(kRootCertificates), ${size}}; }\n\n}  // namespace tavra\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
