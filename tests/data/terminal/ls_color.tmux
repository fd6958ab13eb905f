drwxr-xr-x   6 root root  4096 Jun 24  2025 binutils
drwxr-xr-x   2 root root  4096 Jun 24  2025 binutils-common
drwxr-xr-x   2 root root  4096 Dec 22 03:47 binutils-mingw-w64-i686
lrwxrwxrwx   1 root root    11 Jan 14  2023 binutils-x86-64-linux-gnu -> libbinu
tils
drwxr-xr-x   2 root root  4096 Dec 22 03:47 bsdextrautils
drwxr-xr-x   2 root root  4096 Dec 22 03:47 bsdutils
drwxr-xr-x   2 root root  4096 Jun 24  2025 build-essential
drwxr-xr-x   2 root root  4096 May  9  2026 bzip2
drwxr-xr-x   2 root root  4096 May  9  2026 bzip2-doc
drwxr-xr-x   3 root root  4096 Jun 24  2025 ca-certificates
drwxr-xr-x   2 root root  4096 Jun 24  2025 ca-certificates-java
drwxr-xr-x   2 root root  4096 Oct 15 21:36 clang
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clang-14
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clang-format
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clang-format-14
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clang-tidy
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clang-tidy-14
drwxr-xr-x   2 root root  4096 Oct 15 21:36 clang-tools
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clang-tools-14
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clangd
drwxr-xr-x   2 root root  4096 Sep 22 04:38 clangd-14
ls: write error

