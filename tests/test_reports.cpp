// Progress dots and the exact layout of the statistics report.
#include <gtest/gtest.h>

#include <string>

#include "base/feature.h"
#include "base/settings.h"
#include "run/report.h"
#include "run/schedule.h"
#include "sequence/sequence.h"
#include "support.h"

namespace {

// The dot count lives in the feature record, so each capture sees only what its own calls add: 40
// * 250 / 1000 = 10 dots at a quarter, then the remaining 30 at the end.
TEST(Reports, ProgressDotsFollowTheCoveredShare) {
  run_settings = default_settings();
  run_settings.selected_chunk = 1;
  run_settings.strand_mode = 2;  // 40 dots per worker
  test::worker_record record_;
  feature &f = record_.f;
  testing::internal::CaptureStderr();
  show_progress(0, 1000, &f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  show_progress(250, 1000, &f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(10, '.'));
  testing::internal::CaptureStderr();
  show_progress(1000, 1000, &f);
  // Repeating the final position must add nothing, since all 40 dots are already counted as
  // written.
  show_progress(1000, 1000, &f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(30, '.'));

  // With no chunk selected, the dot total comes from this table by the piece's chunk index: index
  // 1 gives 73, all due at once because 5 of 5 is covered.
  int64_t table[2] = {7, 73};
  dots = table;
  run_settings.selected_chunk = 0;
  // A new zeroed record, so that the 40 dots counted in f do not reduce what is written here.
  feature g{};
  g.piece.chunk_index = 1;
  testing::internal::CaptureStderr();
  show_progress(5, 5, &g);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(73, '.'));
  // The global pointer must not outlive the local array it points to.
  dots = nullptr;
}

// A piece of a scan that starts at a later text chunk starts from the dots a
// whole scan has written by then, for every dot count and text size.
TEST(Reports, DotsReachedMatchWhatTheWholeScanWrote) {
  run_settings = default_settings();
  int64_t table[1] = {0};
  dots = table;
  for (int64_t T : {1, 7, 40, 80})
    for (int64_t total : {1, 3, 79, 1000, 123457}) {
      // dots already points at this array, so changing the entry is enough to set the total for
      // the next round.
      table[0] = T;
      // Each pair of dot count and text size needs its own record, because the count of written
      // dots carries over from call to call.
      test::worker_record record_;
      feature &f = record_.f;
      testing::internal::CaptureStderr();
      // Sizes below 97 are walked one position at a time up to the end; 123457 moves in steps of
      // 1273, which makes 97 calls, the last at 122208.
      for (int64_t done = 0; done <= total; done += 1 + total / 97) {
        show_progress(done, total, &f);
        ASSERT_EQ(dots_reached(done, total, 0), f.dots_printed) << T << " dots, " << done << " of " << total;
      }
      // Ends the capture before the next round opens another, as only one may be active; the text
      // itself is not needed.
      testing::internal::GetCapturedStderr();
    }
  dots = nullptr;
}

TEST(Reports, StatisticsBlockLayout) {
  run_settings = default_settings();
  run_settings.selected_chunk = 2;
  run_settings.hit_criterion = 1;
  run_settings.lambda = 0.177582;
  run_settings.K = 0.162138;
  run_settings.rho = 135;
  run_settings.delta = 6;
  run_settings.start_time = 3;
  // Zeroed records make every counter not set below print as 0.
  feature F{}, R{};
  F.work.nb_keys_removed = 3;
  // Nine digits fill the column exactly, and adding R's 1 shows that the total is a real sum,
  // 123456790.
  F.work.nb_single_hits = 123456789;
  R.work.nb_single_hits = 1;
  F.work.nb_single_hit_tests = 4;
  R.work.nb_single_hit_exts = 2;
  F.work.cpu_preproc = 1500000;   // 1.5 s of 5: 29.99...% truncates to 29
  // Times are in microseconds; 2.5 s of the 5 s total likewise prints as 49%, not 50%.
  R.work.cpu_chain = 2500000;     // 2.5 s
  F.work.cpu_align = 1000000;     // 1 s
  R.work.cpu_postpro = 0;
  run_schedule run;
  // Slot 0 feeds the f column and slot 1 the r column.
  run.features[0] = &F;
  run.features[1] = &R;
  testing::internal::CaptureStderr();
  report_statistics(&run);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "* Statistical parameters\n"
            "  lambda = 0.177582\n"
            "  K      = 0.162138\n"
            "  rho    = 135\n"
            "  delta  = 6\n"
            "  ----\n"
            "  # keys removed     =   f:        3   r:        0   total:        3 \n"
            "  -\n"
            "  # single hit       =   f:123456789   r:        1   total:123456790 \n"
            "  # single hit tests =   f:        4   r:        0   total:        4 \n"
            "  # single hit ext.s =   f:        0   r:        2   total:        2 \n"
            "  # chains built     =   f:        0   r:        0   total:        0 \n"
            "  # align. tested    =   f:        0   r:        0   total:        0 \n"
            "  # align. detected  =   f:        0   r:        0   total:        0 \n"
            "  -\n"
            "  # grouping tests   =   f:        0   r:        0   total:        0 \n"
            "  # align. linked    =   f:        0   r:        0   total:        0 \n"
            "  # align. postpros  =   f:        0   r:        0   total:        0 \n"
            "  ----\n"
            "  pre-proc. cpu-time =   f:    1.50s   r:    0.00s   total:    1.50s [29%]\n"
            "  ch./hit.  cpu-time =   f:    0.00s   r:    2.50s   total:    2.50s [49%]\n"
            "  align.    cpu-time =   f:    1.00s   r:    0.00s   total:    1.00s [19%]\n"
            "  post-pro. cpu-time =   f:    0.00s   r:    0.00s   total:    0.00s [0%]\n"
            "     real-time spent = 3s\n");
}

}  // namespace
