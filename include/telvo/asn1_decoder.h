#pragma once
// The ASN.1 BER decoder (lib/asn1_decoder) that runs compiled grammars.
#include <telvo/types.h>
#include <telvo/asn1.h>

struct asn1_decoder;

extern "C" {
// 0 when the program completes, -EMSGSIZE for more than 65535 bytes of
// data, an action's negative result, or -EBADMSG for malformed data.
[[nodiscard]] int asn1_ber_decoder(const struct asn1_decoder *decoder, void *context, const unsigned char *data,
				   size_t datalen);
}
