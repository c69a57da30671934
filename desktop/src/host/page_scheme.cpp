// The page's own scheme: embedded assets only, each reply with the page's policy.
#include <libsoup/soup.h>

#include "host/host_state.hpp"
#include "host/page_reply.hpp"

namespace tavra::desktop {

namespace {

// WebKit calls this for each request on the scheme, with the AssetTable registered below as data;
// it builds the reply and finishes the request before returning.
void answer(WebKitURISchemeRequest* request, gpointer data) {
  const AssetTable assets = *static_cast<const AssetTable*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Another host under the scheme would be another origin: nothing is served there.
  PageReply reply = (uri != nullptr && path != nullptr && g_str_has_prefix(uri, kPageOrigin))
                        ? page_reply(assets, path, fresh_nonce())
                        : page_reply({}, "", "");

  // g_bytes_new copies the body, so the stream does not depend on `reply` once this function
  // returns.
  g_autoptr(GBytes) bytes = g_bytes_new(reply.body.data(), reply.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), reply.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  // The policy header is added to every reply, including the 404 and 500 replies.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, AssetTable assets) {
  // The context holds a heap copy of the table and deletes it through the destroy callback.
  webkit_web_context_register_uri_scheme(context, "tavra", answer, new AssetTable(assets),
                                         [](gpointer data) { delete static_cast<AssetTable*>(data); });
  // Registers the scheme as secure, so WebKit treats its pages like https ones.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "tavra");
}

}  // namespace tavra::desktop
