/*
 * The OID registry. The table of identifiers is written in dotted form;
 * the BER content octets, their offsets and the search table sorted by hash
 * are all computed when the kernel is compiled.
 */
#include <telvo/oid_registry.h>
#include <telvo/asn1.h>
#include <telvo/sprintf.h>
#include <telvo/errno.h>
#include <telvo/bug.h>

namespace {

// In the order of enum OID.
constexpr const char *oid_dotted[OID__NR] = {
	"1.2.840.10040.4.3", // OID_id_dsa_with_sha1
	"1.2.840.10040.4.1", // OID_id_dsa
	"1.2.840.10045.2.1", // OID_id_ecPublicKey
	"1.2.840.10045.3.1.1", // OID_id_prime192v1
	"1.2.840.10045.3.1.7", // OID_id_prime256v1
	"1.2.840.10045.4.1", // OID_id_ecdsa_with_sha1
	"1.2.840.10045.4.3.1", // OID_id_ecdsa_with_sha224
	"1.2.840.10045.4.3.2", // OID_id_ecdsa_with_sha256
	"1.2.840.10045.4.3.3", // OID_id_ecdsa_with_sha384
	"1.2.840.10045.4.3.4", // OID_id_ecdsa_with_sha512
	"1.2.840.113549.1.1.1", // OID_rsaEncryption
	"1.2.840.113549.1.1.2", // OID_md2WithRSAEncryption
	"1.2.840.113549.1.1.3", // OID_md3WithRSAEncryption
	"1.2.840.113549.1.1.4", // OID_md4WithRSAEncryption
	"1.2.840.113549.1.1.5", // OID_sha1WithRSAEncryption
	"1.2.840.113549.1.1.11", // OID_sha256WithRSAEncryption
	"1.2.840.113549.1.1.12", // OID_sha384WithRSAEncryption
	"1.2.840.113549.1.1.13", // OID_sha512WithRSAEncryption
	"1.2.840.113549.1.1.14", // OID_sha224WithRSAEncryption
	"1.2.840.113549.1.7.1", // OID_data
	"1.2.840.113549.1.7.2", // OID_signed_data
	"1.2.840.113549.1.9.1", // OID_email_address
	"1.2.840.113549.1.9.3", // OID_contentType
	"1.2.840.113549.1.9.4", // OID_messageDigest
	"1.2.840.113549.1.9.5", // OID_signingTime
	"1.2.840.113549.1.9.15", // OID_smimeCapabilites
	"1.2.840.113549.1.9.16.2.11", // OID_smimeAuthenticatedAttrs
	"1.2.840.113549.2.2", // OID_md2
	"1.2.840.113549.2.4", // OID_md4
	"1.2.840.113549.2.5", // OID_md5
	"1.2.840.48018.1.2.2", // OID_mskrb5
	"1.2.840.113554.1.2.2", // OID_krb5
	"1.2.840.113554.1.2.2.3", // OID_krb5u2u
	"1.3.6.1.4.1.311.2.1.4", // OID_msIndirectData
	"1.3.6.1.4.1.311.2.1.11", // OID_msStatementType
	"1.3.6.1.4.1.311.2.1.12", // OID_msSpOpusInfo
	"1.3.6.1.4.1.311.2.1.15", // OID_msPeImageDataObjId
	"1.3.6.1.4.1.311.2.1.21", // OID_msIndividualSPKeyPurpose
	"1.3.6.1.4.1.311.16.4", // OID_msOutlookExpress
	"1.3.6.1.4.1.311.2.2.10", // OID_ntlmssp
	"1.3.6.1.5.5.2", // OID_spnego
	"1.3.6.1.5.2.5", // OID_IAKerb
	"1.3.5.1.5.2.7", // OID_PKU2U
	"1.3.6.1.5.5.14", // OID_Scram
	"1.3.6.1.5.5.7.1.1", // OID_certAuthInfoAccess
	"1.3.14.3.2.26", // OID_sha1
	"1.3.132.0.34", // OID_id_ansip384r1
	"2.16.840.1.101.3.4.2.1", // OID_sha256
	"2.16.840.1.101.3.4.2.2", // OID_sha384
	"2.16.840.1.101.3.4.2.3", // OID_sha512
	"2.16.840.1.101.3.4.2.4", // OID_sha224
	"2.5.4.3", // OID_commonName
	"2.5.4.4", // OID_surname
	"2.5.4.6", // OID_countryName
	"2.5.4.7", // OID_locality
	"2.5.4.8", // OID_stateOrProvinceName
	"2.5.4.10", // OID_organizationName
	"2.5.4.11", // OID_organizationUnitName
	"2.5.4.12", // OID_title
	"2.5.4.13", // OID_description
	"2.5.4.41", // OID_name
	"2.5.4.42", // OID_givenName
	"2.5.4.43", // OID_initials
	"2.5.4.44", // OID_generationalQualifier
	"2.5.29.14", // OID_subjectKeyIdentifier
	"2.5.29.15", // OID_keyUsage
	"2.5.29.17", // OID_subjectAltName
	"2.5.29.18", // OID_issuerAltName
	"2.5.29.19", // OID_basicConstraints
	"2.5.29.31", // OID_crlDistributionPoints
	"2.5.29.32", // OID_certPolicies
	"2.5.29.35", // OID_authorityKeyIdentifier
	"2.5.29.37", // OID_extKeyUsage
	"1.2.752.43.14.2", // OID_NetlogonMechanism
	"1.2.752.43.14.3", // OID_appleLocalKdcSupported
	"1.2.643.2.2.35.1", // OID_gostCPSignA
	"1.2.643.2.2.35.2", // OID_gostCPSignB
	"1.2.643.2.2.35.3", // OID_gostCPSignC
	"1.2.643.7.1.1.1.1", // OID_gost2012PKey256
	"1.2.643.7.1.1.1.2", // OID_gost2012PKey512
	"1.2.643.7.1.1.2.2", // OID_gost2012Digest256
	"1.2.643.7.1.1.2.3", // OID_gost2012Digest512
	"1.2.643.7.1.1.3.2", // OID_gost2012Signature256
	"1.2.643.7.1.1.3.3", // OID_gost2012Signature512
	"1.2.643.7.1.2.1.1.1", // OID_gostTC26Sign256A
	"1.2.643.7.1.2.1.1.2", // OID_gostTC26Sign256B
	"1.2.643.7.1.2.1.1.3", // OID_gostTC26Sign256C
	"1.2.643.7.1.2.1.1.4", // OID_gostTC26Sign256D
	"1.2.643.7.1.2.1.2.1", // OID_gostTC26Sign512A
	"1.2.643.7.1.2.1.2.2", // OID_gostTC26Sign512B
	"1.2.643.7.1.2.1.2.3", // OID_gostTC26Sign512C
	"1.2.156.10197.1.301", // OID_sm2
	"1.2.156.10197.1.401", // OID_sm3
	"1.2.156.10197.1.501", // OID_SM2_with_SM3
	"1.2.156.10197.1.504", // OID_sm3WithRSAEncryption
	"2.23.133.10.1.3", // OID_TPMLoadableKey
	"2.23.133.10.1.4", // OID_TPMImportableKey
	"2.23.133.10.1.5", // OID_TPMSealedData
};

/*
 * The 8-bit key of the search table: (n - 1) + 33 x the sum of the n
 * octets, in 32-bit arithmetic, folded a byte at a time.
 */
constexpr unsigned int oid_hash(const unsigned char *octets, size_t n)
{
	u32 hash = (u32)n - 1;
	for (size_t i = 0; i < n; i++)
		hash += octets[i] * 33;
	hash = (hash >> 24) ^ (hash >> 16) ^ (hash >> 8) ^ hash;
	return hash & 0xff;
}

// BER content octets of a dotted OID: 40 x first + second, then each
// number in base 128, high groups first with the top bit set.
constexpr size_t encode_dotted(const char *s, unsigned char *out)
{
	u32 parts[32] = {};
	size_t n = 0;
	for (;;) {
		u32 v = 0;
		while (*s >= '0' && *s <= '9')
			v = v * 10 + (u32)(*s++ - '0');
		parts[n++] = v;
		if (*s++ != '.')
			break;
	}
	size_t len = 0;
	unsigned char tmp[5];
	for (size_t i = 1; i < n; i++) {
		u32 v = i == 1 ? parts[0] * 40 + parts[1] : parts[i];
		size_t k = 0;
		do {
			tmp[k++] = v & 0x7f;
			v >>= 7;
		} while (v);
		while (k-- > 0) {
			unsigned char b = tmp[k] | (k ? 0x80 : 0);
			if (out)
				out[len] = b;
			len++;
		}
	}
	return len;
}

constexpr size_t oid_data_size()
{
	size_t total = 0;
	for (const char *s : oid_dotted)
		total += encode_dotted(s, nullptr);
	return total;
}

struct oid_search_entry {
	unsigned char hash;
	unsigned char oid; // enum OID
};

struct oid_tables {
	unsigned char oid_data[oid_data_size()];
	unsigned short oid_index[OID__NR + 1];
	struct oid_search_entry oid_search_table[OID__NR];
};

// Order of the search table: hash, then length, then the octets compared
// from the last one backwards. <0, 0 or >0 as for memcmp.
constexpr int oid_key_cmp(unsigned int hash_a, const unsigned char *a, size_t la, unsigned int hash_b,
			  const unsigned char *b, size_t lb)
{
	if (hash_a != hash_b)
		return hash_a < hash_b ? -1 : 1;
	if (la != lb)
		return la < lb ? -1 : 1;
	while (la > 0) {
		la--;
		if (a[la] != b[la])
			return a[la] < b[la] ? -1 : 1;
	}
	return 0;
}

constexpr oid_tables build_oid_tables()
{
	oid_tables t = {};
	size_t pos = 0;
	for (size_t i = 0; i < OID__NR; i++) {
		t.oid_index[i] = pos;
		pos += encode_dotted(oid_dotted[i], t.oid_data + pos);
	}
	t.oid_index[OID__NR] = pos;

	auto key = [&t](unsigned int oid, const unsigned char **p, size_t *n) {
		*p = t.oid_data + t.oid_index[oid];
		*n = t.oid_index[oid + 1] - t.oid_index[oid];
		return oid_hash(*p, *n);
	};
	// Insertion sort: 98 entries, once, in the compiler.
	for (size_t i = 0; i < OID__NR; i++) {
		const unsigned char *p;
		size_t n;
		unsigned int h = key(i, &p, &n);
		size_t j = i;
		while (j > 0) {
			const unsigned char *q;
			size_t m;
			unsigned int g = key(t.oid_search_table[j - 1].oid, &q, &m);
			if (oid_key_cmp(g, q, m, h, p, n) <= 0)
				break;
			t.oid_search_table[j] = t.oid_search_table[j - 1];
			j--;
		}
		t.oid_search_table[j] = { (unsigned char)h, (unsigned char)i };
	}
	return t;
}

constexpr oid_tables registry = build_oid_tables();

// No two identifiers share their content octets.
constexpr bool registry_keys_distinct()
{
	for (size_t i = 1; i < OID__NR; i++) {
		unsigned int a = registry.oid_search_table[i - 1].oid, b = registry.oid_search_table[i].oid;
		const unsigned char *pa = registry.oid_data + registry.oid_index[a];
		const unsigned char *pb = registry.oid_data + registry.oid_index[b];
		if (oid_key_cmp(registry.oid_search_table[i - 1].hash, pa, registry.oid_index[a + 1] - registry.oid_index[a],
				registry.oid_search_table[i].hash, pb, registry.oid_index[b + 1] - registry.oid_index[b]) >= 0)
			return false;
	}
	return true;
}
static_assert(OID__NR == 98, "the registry holds 98 identifiers");
static_assert(registry_keys_distinct(), "registry identifiers must be distinct and sorted");

} // namespace

extern "C" {

enum OID look_up_OID(const void *data, size_t datasize)
{
	const unsigned char *octets = (const unsigned char *)data;
	unsigned int hash = oid_hash(octets, datasize);
	unsigned int i = 0, k = OID__NR;

	while (i < k) {
		unsigned int j = (i + k) / 2;
		unsigned int oid = registry.oid_search_table[j].oid;
		const unsigned char *p = registry.oid_data + registry.oid_index[oid];
		size_t len = registry.oid_index[oid + 1] - registry.oid_index[oid];
		int c = oid_key_cmp(registry.oid_search_table[j].hash, p, len, hash, octets, datasize);

		if (c > 0)
			k = j;
		else if (c < 0)
			i = j + 1;
		else
			return (enum OID)oid;
	}
	return OID__NR;
}

int parse_OID(const void *data, size_t datasize, enum OID *oid)
{
	const unsigned char *v = (const unsigned char *)data;

	// A header of two bytes and at least one content octet.
	if (datasize < 3 || v[0] != ASN1_OID || v[1] != datasize - 2)
		return -EBADMSG;
	*oid = look_up_OID(v + 2, datasize - 2);
	return 0;
}

int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize)
{
	const unsigned char *v = (const unsigned char *)data, *end = v + datasize;
	size_t ret;
	int count;

	if (v >= end)
		goto bad;

	// The first octet holds the first two numbers, whatever its top bit.
	count = snprintf(buffer, bufsize, "%u.%u", *v / 40, *v % 40);
	v++;
	if ((size_t)count >= bufsize)
		return -ENOBUFS;
	buffer += count;
	bufsize -= count;
	ret = count;

	while (v < end) {
		u32 num = 0;
		unsigned char n;
		do {
			if (v >= end)
				goto bad;
			n = *v++;
			num = (num << 7) | (n & 0x7f);
		} while (n & 0x80);

		count = snprintf(buffer, bufsize, ".%lu", (unsigned long)num);
		if ((size_t)count >= bufsize)
			return -ENOBUFS;
		buffer += count;
		bufsize -= count;
		ret += count;
	}
	return ret;

bad:
	snprintf(buffer, bufsize, "(bad)");
	return -EBADMSG;
}

int sprint_OID(enum OID oid, char *buffer, size_t bufsize)
{
	BUG_ON((unsigned int)oid >= OID__NR);
	int ret = sprint_oid(registry.oid_data + registry.oid_index[oid],
			     registry.oid_index[oid + 1] - registry.oid_index[oid], buffer, bufsize);
	BUG_ON(ret == -EBADMSG);
	return ret;
}

} // extern "C"
