 30 tacacs          49/tcp                          # Login Host Protocol (TACAC
    S)
 31 tacacs          49/udp
 32 domain          53/tcp                          # Domain Name Server
 33 domain          53/udp
 34 bootps          67/udp
 35 bootpc          68/udp
 36 tftp            69/udp
 37 gopher          70/tcp                          # Internet Gopher
 38 finger          79/tcp
 39 http            80/tcp          www             # WorldWideWeb HTTP
 40 kerberos        88/tcp          kerberos5 krb5 kerberos-sec     # Kerberos v
    5
 41 kerberos        88/udp          kerberos5 krb5 kerberos-sec     # Kerberos v
    5
 42 iso-tsap        102/tcp         tsap            # part of ISODE
 43 acr-nema        104/tcp         dicom           # Digital Imag. & Comm. 300
 44 pop3            110/tcp         pop-3           # POP version 3
 45 sunrpc          111/tcp         portmapper      # RPC 4.0 portmapper
 46 sunrpc          111/udp         portmapper
 47 auth            113/tcp         authentication tap ident
 48 nntp            119/tcp         readnews untp   # USENET News Transfer Proto
    col

