/* The floor of a one-pass filter: standard input in 64 KB blocks, the '{' and line ends of
   each block counted (32 bytes at a time with AVX2, else a byte at a time), the block copied
   to an output buffer and written to standard output. The counts go to standard error so that
   the compiler keeps the work. Built by bench/throughput.sh: cc -O2 -mavx2 -mpopcnt. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#ifdef __AVX2__
#include <immintrin.h>
#endif

enum { BlockSize = 65536 };
static _Alignas(32) char In[BlockSize], Out[BlockSize];

int main(void) {
  unsigned long long Braces = 0, LineEnds = 0;
  ssize_t Got;
  while ((Got = read(0, In, BlockSize)) > 0) {
    ssize_t I = 0;
#ifdef __AVX2__
    const __m256i Brace = _mm256_set1_epi8('{'), Lf = _mm256_set1_epi8('\n');
    for (; I + 32 <= Got; I += 32) {
      __m256i V = _mm256_load_si256((const __m256i *)(In + I));
      Braces += (unsigned)__builtin_popcount(_mm256_movemask_epi8(_mm256_cmpeq_epi8(V, Brace)));
      LineEnds += (unsigned)__builtin_popcount(_mm256_movemask_epi8(_mm256_cmpeq_epi8(V, Lf)));
    }
#endif
    for (; I < Got; I++) {
      Braces += In[I] == '{';
      LineEnds += In[I] == '\n';
    }
    memcpy(Out, In, (size_t)Got);
    for (ssize_t Done = 0, Put; Done < Got; Done += Put)
      if ((Put = write(1, Out + Done, (size_t)(Got - Done))) < 0) return 1;
  }
  fprintf(stderr, "%llu braces, %llu line ends\n", Braces, LineEnds);
  return Got < 0;
}
