#pragma once

// A certificate of its own for 127.0.0.1, valid from 2000 to 2100, and its key: made for the
// tests and the benchmarks only, it guards nothing.
inline constexpr char LoopbackCertificate[] = "-----BEGIN CERTIFICATE-----\n"
                                              "MIIBXDCCAQKgAwIBAgIBATAKBggqhkjOPQQDAjAUMRIwEAYDVQQDDAkxMjcuMC4w\n"
                                              "LjEwIBcNMDAwMTAxMDAwMDAwWhgPMjEwMDAxMDEwMDAwMDBaMBQxEjAQBgNVBAMM\n"
                                              "CTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABMWKUvZxc/GPdY9L\n"
                                              "tbtWAP0uEdjoGIFeT2i+ZdMS5kS4IMFY1+IDLxVBWblaPChzXQKHjr5KgjQAEQu7\n"
                                              "8Ph4HU2jQzBBMA8GA1UdEQQIMAaHBH8AAAEwDwYDVR0TAQH/BAUwAwEB/zAdBgNV\n"
                                              "HQ4EFgQUDZCeRMnXpljzGcTqCegDZrXQh1swCgYIKoZIzj0EAwIDSAAwRQIga2X1\n"
                                              "ZyyLb+cCBP3LaC4p7FSdtHRtGtTAnscsuVYojiQCIQD0BbduPCVabxx5PAG7b5vY\n"
                                              "AK4wPCozQXzYBHKWB7kEeg==\n"
                                              "-----END CERTIFICATE-----\n";
inline constexpr char LoopbackKey[] = "-----BEGIN PRIVATE KEY-----\n"
                                      "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgrWkOIEnLZztDPWTb\n"
                                      "0kOO+nbx29TCc1XKlGZT6aXDyXmhRANCAATFilL2cXPxj3WPS7W7VgD9LhHY6BiB\n"
                                      "Xk9ovmXTEuZEuCDBWNfiAy8VQVm5Wjwoc10Ch46+SoI0ABELu/D4eB1N\n"
                                      "-----END PRIVATE KEY-----\n";
