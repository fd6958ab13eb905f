 10 echo            7/tcp
 11 echo            7/udp
 12 discard         9/tcp           sink null
 13 discard         9/udp           sink null
 14 systat          11/tcp          users
 15 daytime         13/tcp
 16 daytime         13/udp
 17 netstat         15/tcp
 18 qotd            17/tcp          quote
 19 chargen         19/tcp          ttytst source
 20 chargen         19/udp          ttytst source
 21 ftp-data        20/tcp
 22 ftp             21/tcp
 23 fsp             21/udp          fspd
 24 ssh             22/tcp                          # SSH Remote Login Protocol
 25 telnet          23/tcp
 26 smtp            25/tcp          mail
 27 time            37/tcp          timserver
 28 time            37/udp          timserver
 29 whois           43/tcp          nicname
 30 tacacs          49/tcp                          # Login Host Protocol (TACAC
    S)
 31 tacacs          49/udp

