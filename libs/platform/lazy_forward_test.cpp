// The forwarders that load libcurl, GnuTLS, libzip, the crypto library, OpenCC and JavaScriptCore on first
// use pass every kind of argument through.
#include <JavaScriptCore/JavaScript.h>
#include <curl/curl.h>
#include <gnutls/crypto.h>
#include <gtest/gtest.h>
#include <opencc/opencc.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zip.h>

#include <cstdio>
#include <string>

namespace {

// Returning the full count is how a curl write callback says it took everything; a smaller one
// would abort the transfer. No transfer runs in the test, so only its address is passed along.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// Each byte becomes exactly two lowercase digits, so n bytes give 2n characters: 0x0a turns into
// "0a", and an empty range gives an empty string.
std::string hex_of(const unsigned char* p, std::size_t n) {
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) {
    // Room for two digits and the NUL that snprintf writes after them.
    char two[3];
    std::snprintf(two, sizeof two, "%02x", p[i]);
    hex += two;
  }
  return hex;
}

// Options travel as C variadic arguments, which are not converted to the type the library reads.
// That is why the numbers carry an L suffix: curl fetches a long there, and a plain int could be
// read wrongly.
TEST(LazyCurl, ForwardsEachKindOfOption) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  // One option of each argument kind: long, pointer, function, 64-bit offset.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_TIMEOUT, 5L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard), CURLE_OK);
  // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(1) << 40), CURLE_OK);
  // A value the library checks comes through as given: a negative one is refused.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXREDIRS, -2L), CURLE_BAD_FUNCTION_ARGUMENT);
  char* url = nullptr;
  // No transfer has run, so the URL set above comes back. The string stays the handle's property:
  // it is copied for the comparison and not freed.
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &url), CURLE_OK);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(std::string(url), "http://127.0.0.1:9/");
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
  // The result is allocated by curl, so it goes back through curl_free. The space turns into %20,
  // which makes five characters out of three.
  char* escaped = curl_easy_escape(h, "a b", 3);
  ASSERT_NE(escaped, nullptr);
  EXPECT_STREQ(escaped, "a%20b");
  curl_free(escaped);
  curl_easy_cleanup(h);

  CURLU* u = curl_url();
  ASSERT_NE(u, nullptr);
  // Parsing removes dot segments, so /a/../b becomes /b; the query is a part of its own and does
  // not show up in the path.
  EXPECT_EQ(curl_url_set(u, CURLUPART_URL, "https://example.org/a/../b?q=1", 0), CURLUE_OK);
  char* path = nullptr;
  ASSERT_EQ(curl_url_get(u, CURLUPART_PATH, &path, 0), CURLUE_OK);
  EXPECT_STREQ(path, "/b");
  curl_free(path);
  curl_url_cleanup(u);
}

TEST(LazyGnutls, DigestsAndCiphers) {
  gnutls_hash_hd_t hash;
  ASSERT_EQ(gnutls_hash_init(&hash, GNUTLS_DIG_MD5), 0);
  ASSERT_EQ(gnutls_hash(hash, "abc", 3), 0);
  unsigned char digest[16];
  // This one call both writes the finished digest and frees the handle. MD5 yields 16 bytes, which
  // is the size the buffer must have.
  gnutls_hash_deinit(hash, digest);
  std::string hex;
  for (unsigned char b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  EXPECT_EQ(hex, "900150983cd24fb0d6963f7d28e17f72");

  EXPECT_EQ(gnutls_cipher_get_key_size(GNUTLS_CIPHER_AES_128_CBC), 16u);
  // The plaintext is exactly one AES block, as these CBC calls add no padding. The twelve bytes
  // after the four letters are zero.
  unsigned char key_bytes[16] = {}, iv_bytes[16] = {}, plain[16] = {'v', 'a', 'r', 'o'}, sealed[16], back[16];
  gnutls_datum_t key{key_bytes, 16}, iv{iv_bytes, 16};
  gnutls_cipher_hd_t enc, dec;
  ASSERT_EQ(gnutls_cipher_init(&enc, GNUTLS_CIPHER_AES_128_CBC, &key, &iv), 0);
  ASSERT_EQ(gnutls_cipher_encrypt2(enc, plain, 16, sealed, 16), 0);
  gnutls_cipher_deinit(enc);
  // CBC chaining moves on with each block, so decryption starts from a new handle with the same
  // key and IV.
  ASSERT_EQ(gnutls_cipher_init(&dec, GNUTLS_CIPHER_AES_128_CBC, &key, &iv), 0);
  ASSERT_EQ(gnutls_cipher_decrypt2(dec, sealed, 16, back, 16), 0);
  gnutls_cipher_deinit(dec);
  // Both strings get an explicit length, since the zero bytes after the letters would end a C
  // string early.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 16), std::string(reinterpret_cast<char*>(plain), 16));

  unsigned char random[8] = {};
  EXPECT_EQ(gnutls_rnd(GNUTLS_RND_NONCE, random, sizeof random), 0);
  EXPECT_STRNE(gnutls_strerror(GNUTLS_E_MEMORY_ERROR), "GnuTLS could not be loaded");
}

// An archive written into memory and read back, every forwarded call on the way.
TEST(LazyZip, WritesAndReadsBackAnArchive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* store = zip_source_buffer_create(nullptr, 0, 0, &error);
  ASSERT_NE(store, nullptr) << zip_error_strerror(&error);
  // Opening the archive hands over one reference to the store, and closing it drops that one. This
  // extra reference keeps the written buffer alive for reading back, until zip_source_free below.
  zip_source_keep(store);
  zip_t* out = zip_open_from_source(store, ZIP_TRUNCATE, &error);
  ASSERT_NE(out, nullptr) << zip_error_strerror(&error);
  const std::string text = "varo keeps this line";
  // The source refers to the text without copying it, and the text is read when the archive
  // closes, so it must live until then.
  zip_source_t* part = zip_source_buffer(out, text.data(), text.size(), 0);
  ASSERT_NE(part, nullptr);
  // A successful add takes over the source, so it is not freed here. The return value is the
  // entry's index, 0 for the first one; the folder added next gets 1.
  const zip_int64_t at = zip_file_add(out, "doc/a.txt", part, ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(at, 0) << zip_strerror(out);
  EXPECT_EQ(zip_set_file_compression(out, zip_uint64_t(at), ZIP_CM_DEFLATE, 9), 0);
  EXPECT_EQ(zip_file_set_mtime(out, zip_uint64_t(at), 1700000000, 0), 0);
  EXPECT_EQ(zip_dir_add(out, "empty", ZIP_FL_ENC_UTF_8), 1);
  // Compression and writing happen here, not in the add calls. On success the handle is gone, and
  // the finished archive is in the store.
  ASSERT_EQ(zip_close(out), 0);

  // The written bytes, read back through the source calls.
  ASSERT_EQ(zip_source_open(store), 0);
  ASSERT_EQ(zip_source_seek(store, 0, SEEK_END), 0);
  // The position at the end is the archive's size. The seek back to the start must follow, or the
  // read would find nothing left.
  const zip_int64_t size = zip_source_tell(store);
  ASSERT_GT(size, 0);
  ASSERT_EQ(zip_source_seek(store, 0, SEEK_SET), 0);
  std::string bytes(std::size_t(size), '\0');
  EXPECT_EQ(zip_source_read(store, bytes.data(), zip_uint64_t(size)), size);
  zip_source_close(store);
  zip_source_free(store);
  EXPECT_EQ(bytes.substr(0, 2), "PK");

  // The bytes are not copied here either, so they have to outlive the archive opened on them. That
  // archive takes over the source and releases it in zip_discard.
  zip_source_t* back = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  ASSERT_NE(back, nullptr);
  zip_t* in = zip_open_from_source(back, ZIP_RDONLY, &error);
  ASSERT_NE(in, nullptr) << zip_error_strerror(&error);
  EXPECT_EQ(zip_get_num_entries(in, 0), 2);
  EXPECT_STREQ(zip_get_name(in, 1, 0), "empty/");
  const zip_int64_t found = zip_name_locate(in, "doc/a.txt", 0);
  ASSERT_EQ(found, 0);
  zip_stat_t st;
  zip_stat_init(&st);
  ASSERT_EQ(zip_stat_index(in, zip_uint64_t(found), 0, &st), 0);
  // The size is the uncompressed length, 20 bytes for this text, so it matches whatever deflate
  // made of it.
  EXPECT_EQ(st.size, text.size());
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  zip_file_t* f = zip_fopen_index(in, zip_uint64_t(found), 0);
  ASSERT_NE(f, nullptr);
  std::string got(text.size(), '\0');
  EXPECT_EQ(zip_fread(f, got.data(), got.size()), zip_int64_t(text.size()));
  EXPECT_EQ(got, text);
  EXPECT_STRNE(zip_file_strerror(f), "libzip could not be loaded");
  EXPECT_EQ(zip_fclose(f), 0);
  EXPECT_EQ(zip_name_locate(in, "missing", 0), -1);
  zip_discard(in);
  zip_error_fini(&error);

  // A file that is no archive is refused with the library's own code.
  int code = 0;
  // Without ZIP_CREATE a missing file is an error. The reason comes back through the int, as there
  // is no handle to ask.
  EXPECT_EQ(zip_open("/nonexistent/none.zip", ZIP_RDONLY, &code), nullptr);
  EXPECT_EQ(code, ZIP_ER_NOENT);
  zip_error_t coded;
  zip_error_init_with_code(&coded, ZIP_ER_NOZIP);
  EXPECT_STREQ(zip_error_strerror(&coded), "Not a zip archive");
  zip_error_fini(&coded);
}

TEST(LazyCrypto, DigestsEncodingAndRandomBytes) {
  const std::string abc = "abc";
  // Large enough for the digests below, which share it. Each check passes the actual length to
  // hex_of, so after the 16-byte MD5 the leftover SHA-256 bytes are not read.
  unsigned char md[EVP_MAX_MD_SIZE];
  const std::string sha_abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  ASSERT_NE(SHA256(reinterpret_cast<const unsigned char*>(abc.data()), abc.size(), md), nullptr);
  EXPECT_EQ(hex_of(md, SHA256_DIGEST_LENGTH), sha_abc);

  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(abc.data(), abc.size(), md, &len, EVP_md5(), nullptr), 1);
  EXPECT_EQ(hex_of(md, len), "900150983cd24fb0d6963f7d28e17f72");

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
  // Fed in two pieces, "a" and "bc", the digest must equal the one-shot result, which shows that
  // the context carries its state between calls.
  ASSERT_EQ(EVP_DigestUpdate(ctx, "a", 1), 1);
  ASSERT_EQ(EVP_DigestUpdate(ctx, "bc", 2), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(ctx, md, &len), 1);
  EVP_MD_CTX_free(ctx);
  EXPECT_EQ(hex_of(md, len), sha_abc);

  unsigned char b64[16] = {};
  // Three bytes make four characters: "var" gives dmFy, and the lone "o" gives bw with two padding
  // signs. The count of 8 leaves out the closing NUL.
  EXPECT_EQ(EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>("varo"), 4), 8);
  EXPECT_STREQ(reinterpret_cast<char*>(b64), "dmFybw==");

  unsigned char a[16] = {}, b[16] = {};
  ASSERT_EQ(RAND_bytes(a, sizeof a), 1);
  ASSERT_EQ(RAND_bytes(b, sizeof b), 1);
  // Two random draws of 16 bytes practically never match, while buffers left unfilled would both
  // still be zero and fail here.
  EXPECT_NE(hex_of(a, sizeof a), hex_of(b, sizeof b));
}

// A table opened, text converted and freed by the library, the table closed; a missing table is refused
// with the library's own reason.
TEST(LazyOpencc, ConvertsAndRefusesAMissingTable) {
  opencc_t od = opencc_open("t2s.json");
  // A failed open is reported as -1 cast to the handle type, not as null, so a null check would
  // miss it.
  ASSERT_NE(od, reinterpret_cast<opencc_t>(-1)) << opencc_error();
  const std::string text = "漢字轉換，English stays";
  // The length is in bytes, not characters. Only 漢, 轉 and 換 change; the full-width comma and the
  // English words must pass through as they are.
  char* out = opencc_convert_utf8(od, text.data(), text.size());
  ASSERT_NE(out, nullptr) << opencc_error();
  EXPECT_STREQ(out, "汉字转换，English stays");
  opencc_convert_utf8_free(out);
  EXPECT_EQ(opencc_close(od), 0);

  EXPECT_EQ(opencc_open("no-such-table.json"), reinterpret_cast<opencc_t>(-1));
  const char* why = opencc_error();
  ASSERT_NE(why, nullptr);
  EXPECT_NE(std::string(why).find("no-such-table.json"), std::string::npos) << why;
}

// A script evaluated and called with a native function holding private data, its answer read back; a
// syntax error and a thrown error come back as the library's exceptions with their messages.
std::string js_text(JSContextRef ctx, JSValueRef v) {
  JSStringRef s = JSValueToStringCopy(ctx, v, nullptr);
  std::string out(JSStringGetMaximumUTF8CStringSize(s), '\0');
  // The buffer has the worst-case size, and the returned count includes the NUL. For "no" three
  // bytes are written and two are kept.
  out.resize(JSStringGetUTF8CString(s, out.data(), out.size()) - 1);
  JSStringRelease(s);
  return out;
}

TEST(LazyJavaScriptCore, RunsScriptsAndReportsErrors) {
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  ASSERT_NE(ctx, nullptr);
  JSClassDefinition def{};  // all empty, as the library's own empty definition
  // The lambda captures nothing, which lets it convert to the C function pointer wanted here. What
  // it needs to know comes from the object's private data instead.
  def.callAsFunction = [](JSContextRef c, JSObjectRef fn, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef*) -> JSValueRef {
    std::string text = static_cast<const char*>(JSObjectGetPrivate(fn));
    // A missing argument and an undefined one are treated alike: nat() gives "native", nat('汉字')
    // gives "native+汉字".
    if (argc > 0 && !JSValueIsUndefined(c, argv[0])) text += "+" + js_text(c, argv[0]);
    JSStringRef s = JSStringCreateWithUTF8CString(text.c_str());
    JSValueRef v = JSValueMakeString(c, s);
    JSStringRelease(s);
    return v;
  };
  JSClassRef cls = JSClassCreate(&def);
  // The object stores only this pointer, so the data must outlive it, hence static. The const_cast
  // is for the API's void*; the callback only reads.
  static const char kData[] = "native";
  JSObjectRef fn = JSObjectMake(ctx, cls, const_cast<char*>(kData));
  JSStringRef name = JSStringCreateWithUTF8CString("nat");
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, fn, kJSPropertyAttributeNone, nullptr);
  JSValueRef got = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name, nullptr);
  JSStringRelease(name);
  ASSERT_TRUE(JSValueIsObject(ctx, got));
  EXPECT_TRUE(JSObjectIsFunction(ctx, JSValueToObject(ctx, got, nullptr)));

  // The parentheses make this an expression, so evaluating the script yields the function itself
  // rather than just declaring one.
  JSStringRef script = JSStringCreateWithUTF8CString("(function (a) { return nat(a) + '-' + nat(); })");
  JSValueRef exc = nullptr;
  JSValueRef f = JSEvaluateScript(ctx, script, nullptr, nullptr, 1, &exc);
  JSStringRelease(script);
  ASSERT_EQ(exc, nullptr);
  JSStringRef x = JSStringCreateWithUTF8CString("汉字");
  JSValueRef args[] = {JSValueMakeString(ctx, x)};
  JSStringRelease(x);
  JSValueRef r = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, f, nullptr), nullptr, 1, args, &exc);
  ASSERT_EQ(exc, nullptr);
  EXPECT_EQ(js_text(ctx, r), "native+汉字-native");

  JSStringRef broken = JSStringCreateWithUTF8CString("function (");
  EXPECT_EQ(JSEvaluateScript(ctx, broken, nullptr, nullptr, 1, &exc), nullptr);
  JSStringRelease(broken);
  ASSERT_NE(exc, nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the engine's wording open.
  EXPECT_EQ(js_text(ctx, exc).rfind("SyntaxError", 0), 0u) << js_text(ctx, exc);
  // Cleared so that the next check cannot pass on the syntax error left from before.
  exc = nullptr;
  JSStringRef thrower = JSStringCreateWithUTF8CString("throw new TypeError('no')");
  JSEvaluateScript(ctx, thrower, nullptr, nullptr, 1, &exc);
  JSStringRelease(thrower);
  ASSERT_NE(exc, nullptr);
  EXPECT_EQ(js_text(ctx, exc), "TypeError: no");
  JSGlobalContextRelease(ctx);
  JSClassRelease(cls);
}

}  // namespace
