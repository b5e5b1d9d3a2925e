# Sourced by run.sh and hostile.sh when QUILLRUN_BENCH_TLS=1: a CA and a
# server certificate for 127.0.0.1 made by openssl, a user with a bcrypt hash
# of cost 10 (the usual one), and the web configuration that serves both;
# exports what bench_exporter and bench_exporter_hostile read.
tls=$work/tls
mkdir -p "$tls"
hash=$("$build/bench/exporter/bench_exporter" bcrypt bench-password)
# Users with the same password whose checks are never cached before the
# hostile benchmark asks for them (all of one cost, as the exporter wants).
fresh=
for n in 1 2 3; do
    fresh="$fresh  fresh$n: $("$build/bench/exporter/bench_exporter" bcrypt bench-password)
"
done
(
    cd "$tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key \
        -out ca.crt -days 2 -subj /CN=bench-ca 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
        -out server.csr -subj /CN=127.0.0.1 2>/dev/null
    echo "subjectAltName=IP:127.0.0.1" >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt \
        -days 2 -extfile server.ext 2>/dev/null
    printf 'tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\nbasic_auth_users:\n  prometheus: %s\n%s' \
        "$hash" "$fresh" >web.yml
)
export QUILLRUN_BENCH_CA=$tls/ca.crt
export QUILLRUN_BENCH_CREDENTIALS=prometheus:bench-password
export QUILLRUN_BENCH_WEB_CONFIG=$tls/web.yml
export QUILLRUN_BENCH_FRESH_USERS=3
echo "over HTTPS with basic authentication (bcrypt cost 10), $tls/web.yml"
