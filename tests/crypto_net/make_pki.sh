#!/bin/sh
# Makes a small PKI in folder $1: a CA (ca.pem, ca.key; subject $CA_SUBJECT, default
# "/O=Test/CN=Test CA"), a leaf certificate (leaf.pem) whose CRL distribution points are $2
# (e.g. "URI:http://127.0.0.1:8080/crl.der,URI:ldap://..."; "none" for no extension;
# "raw:DER:<hex>" for an extension of those bytes), then
# further leaves from pairs of arguments "<name> <distribution points>" (<name>.pem, not
# revoked). Revokes leaf and writes the CA's CRL as crl.pem and crl.der.
set -e
dir=$1
dps=${2:-URI:http://127.0.0.1/crl.der}
shift 2 || shift $#
mkdir -p "$dir/newcerts"
cd "$dir"
: > index.txt
echo 1000 > serial
echo 01 > crlnumber
cat > ca.cnf <<CNF
[ ca ]
default_ca = ca_default
[ ca_default ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
certificate = ./ca.pem
private_key = ./ca.key
serial = ./serial
crlnumber = ./crlnumber
default_md = sha256
default_days = 365
default_crl_days = 30
policy = policy_any
unique_subject = no
[ policy_any ]
organizationName = optional
commonName = supplied
CNF
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -subj "${CA_SUBJECT:-/O=Test/CN=Test CA}" \
    -days 365 -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

issue() {
    {
        echo "[ leaf_ext ]"
        echo "basicConstraints = CA:FALSE"
        echo "keyUsage = digitalSignature"
        case $2 in
        none) ;;
        raw:*) echo "2.5.29.31 = ${2#raw:}" ;;
        *) echo "crlDistributionPoints = $2" ;;
        esac
    } > "$1.ext"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" -out "$1.csr" -subj "/O=Test/CN=$1" 2>/dev/null
    openssl ca -batch -config ca.cnf -in "$1.csr" -out "$1.pem" -extfile "$1.ext" -extensions leaf_ext -notext \
        2>/dev/null
    openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

issue leaf "$dps"
while [ $# -ge 2 ]; do
    issue "$1" "$2"
    shift 2
done
openssl x509 -in ca.pem -outform DER -out ca.der
openssl ca -batch -config ca.cnf -revoke leaf.pem 2>/dev/null
openssl ca -batch -config ca.cnf -gencrl -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out crl.der
