#!/bin/sh
# Generates the test public-key infrastructure into the directory given as the
# only argument: three self-signed roots, one intermediate under each, device
# certificates for the simulated ECR, and the faulty certificates the tests
# need. Everything is made in a scratch directory first and moved into place
# at the end, so an interrupted run never leaves a half-made set behind.
# The file names are listed in cmake/TestPki.cmake.
set -eu

out=$1
openssl=${OPENSSL:-openssl}
work="$out.tmp.$$"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > pki.cnf <<'EOF'
[ req ]
distinguished_name = req_dn
prompt = no
[ req_dn ]
CN = unused

[ ca ]
default_ca = issuer
[ issuer ]
database = $ENV::CADIR/index.txt
serial = $ENV::CADIR/serial
new_certs_dir = $ENV::CADIR
default_md = sha256
policy = any_name
unique_subject = no
copy_extensions = none
email_in_dn = no
[ any_name ]
countryName = optional
organizationName = optional
organizationalUnitName = optional
commonName = supplied

[ root_ca ]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[ intermediate_ca ]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ device ]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
export OPENSSL_CONF="$work/pki.cnf"
# Every run of the config file needs CADIR; issue() points it at its own database.
CADIR="$work"
export CADIR

new_key() {
    "$openssl" genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key"
}

# issue NAME SUBJECT ISSUER|self EXTENSIONS START END
issue() {
    name=$1 subject=$2 issuer=$3 extensions=$4 start=$5 end=$6
    new_key "$name"
    "$openssl" req -new -config pki.cnf -key "$name.key" -subj "$subject" -out "$name.csr"
    CADIR="$work/db-$name"
    export CADIR
    mkdir -p "$CADIR"
    : > "$CADIR/index.txt"
    # Random serial numbers keep certificates of separate runs apart.
    "$openssl" rand -hex 16 > "$CADIR/serial"
    if [ "$issuer" = self ]; then
        signer="-selfsign -keyfile $name.key"
    else
        signer="-cert $issuer.pem -keyfile $issuer.key"
    fi
    # shellcheck disable=SC2086
    "$openssl" ca -batch -notext -config pki.cnf $signer -extensions "$extensions" \
        -startdate "$start" -enddate "$end" -in "$name.csr" -out "$name.pem" 2> "$name.log" \
        || { cat "$name.log" >&2; exit 1; }
}

start=20250101000000Z
org="/O=Vimra Test PKI"

for i in 1 2 3; do
    issue "root$i" "$org/CN=Vimra Test Root CA $i" self root_ca $start 20391231235959Z
    issue "intermediate$i" "$org/CN=Vimra Test Intermediate CA $i" "root$i" intermediate_ca \
        $start 20351231235959Z
done

# The simulated ECR: the default serial under each intermediate, a T870 serial
# and a second serial.
for i in 1 2 3; do
    issue "ecr-KQ0000000001-ca$i" "$org/CN=KQ0000000001" "intermediate$i" device \
        $start 20341231235959Z
done
issue ecr-ZW0000000001 "$org/CN=ZW0000000001" intermediate2 device $start 20341231235959Z
issue ecr-KQ0000000002 "$org/CN=KQ0000000002" intermediate3 device $start 20341231235959Z

# Faulty identities: a certificate whose validity lies wholly in the past, and a
# self-signed certificate that no CA of the set issued.
issue expired "$org/CN=KQ0000000001" intermediate1 device 20200101000000Z 20210101000000Z
issue outsider "/O=Unknown Issuer/CN=KQ0000000001" self device $start 20341231235959Z

cat root1.pem intermediate1.pem root2.pem intermediate2.pem root3.pem intermediate3.pem \
    > ca-bundle.pem

mkdir -p "$out"
mv -f ./*.pem ./*.key "$out"/
