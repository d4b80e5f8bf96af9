// The request signer against the examples AWS publishes for Signature Version 4 on S3
// (examplebucket, 24 May 2013, the documentation's example keys).

#include <sigv4.hpp>

#include <gtest/gtest.h>

namespace d = foundation::storage::providers::s3::detail;

namespace {

d::Credentials const exampleKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
std::string const emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

d::SigningInput example(std::string method, std::string uri, std::string query, std::string payloadHash) {
  d::SigningInput input;
  input.method = std::move(method);
  input.canonicalUri = std::move(uri);
  input.canonicalQuery = std::move(query);
  input.payloadHash = std::move(payloadHash);
  input.amzDate = "20130524T000000Z";
  input.region = "us-east-1";
  input.headers = {{"host", "examplebucket.s3.amazonaws.com"},
                   {"x-amz-content-sha256", input.payloadHash},
                   {"x-amz-date", input.amzDate}};
  return input;
}

std::string signatureOf(std::string const& authorization) {
  return authorization.substr(authorization.rfind("Signature=") + 10);
}

} // namespace

TEST(SignatureV4, MatchesThePublishedExamples) {
  auto getObject = example("GET", "/test.txt", "", emptyHash);
  getObject.headers["range"] = "bytes=0-9";
  auto const authorization = d::authorization(getObject, exampleKeys);
  EXPECT_EQ(authorization.substr(0, authorization.find(", Signature")),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date");
  EXPECT_EQ(signatureOf(authorization), "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  // A query parameter without a value, as in ?uploads and ?delete.
  EXPECT_EQ(signatureOf(d::authorization(example("GET", "/", "lifecycle=", emptyHash), exampleKeys)),
            "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
  EXPECT_EQ(signatureOf(d::authorization(example("GET", "/", "max-keys=2&prefix=J", emptyHash), exampleKeys)),
            "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");

  // An encoded key ("test$file.text") and a signed body.
  std::string const body = "Welcome to Amazon S3.";
  auto putObject = example("PUT", "/" + d::uriEncode("test$file.text", true), "", d::sha256Hex(body));
  EXPECT_EQ(putObject.payloadHash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  putObject.headers["date"] = "Fri, 24 May 2013 00:00:00 GMT";
  putObject.headers["x-amz-storage-class"] = "REDUCED_REDUNDANCY";
  EXPECT_EQ(signatureOf(d::authorization(putObject, exampleKeys)),
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(SignatureV4, EncodesAllButUnreservedCharacters) {
  EXPECT_EQ(d::uriEncode("a b/c~d_e.f-g", true), "a%20b/c~d_e.f-g");
  EXPECT_EQ(d::uriEncode("a b/c", false), "a%20b%2Fc");
  EXPECT_EQ(d::uriEncode("100%+?#=&", false), "100%25%2B%3F%23%3D%26");
  EXPECT_EQ(d::uriEncode("\xC3\xBC", false), "%C3%BC");
  EXPECT_EQ(d::md5Base64(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
}
