// stats.h -- score statistics (Karlin-Altschul lambda and K, E-values, bit
// scores, score thresholds, composition tables) and seed-hit statistics
// (the two-hit distances rho and delta).
//
// Tables are int_directtable blocks of doubles, computed once in the main
// thread after loading and kept for the whole run. Bases are in A, C, G, T
// order; row = first file, column = second file.
#pragma once

#include <cstdint>

struct Scoring;

extern double **base_frequency;          // 2 x 4
extern double **pair_probability;        // 4 x 4, P[a][b] = f1[a] f2[b]
extern double **trinucleotide_pair_table; // 64 x 64
extern double **trinucleotide_pair_terms; // 64 x 64: e ln e of each cell e > 0 of the table above, else 0

// counts: A C G T of the first file, then of the second; a file with no
// base gets the counts 1, 1, 1, 1.
double **computeBaseFrequencies(uint64_t counts[8]);
double **computePairProbabilities(double **frequencies);
double **computeWordMutationProbabilities(const uint64_t counts[128]);
double **computePairTerms(double *const *table); // 64 x 64

// Both read the A, C, G, T block of the substitution matrix of `sc`; errors
// end the run.
double computeLambda(double **P, const Scoring &sc);
double computeK(double **P, double lambda, const Scoring &sc);

int64_t computeScoreThreshold(int64_t m, int64_t n, double K, double lambda, double E);
double computeEValue(int64_t m, int64_t n, int64_t S, double K, double lambda);
double computeBitScore(int64_t S, double K, double lambda);
double computeTripletProbability(int64_t c1, int64_t c2, int64_t c3);

double integerPower(double x, int64_t k);
int64_t waiting_time_distrib_2(int64_t w, double p, double alpha);
double *randomwalk_probability_of_pos3(int64_t n, double x); // 2n + 1 cells, caller frees
int64_t computeDelta(int64_t rho, double x, double alpha);
