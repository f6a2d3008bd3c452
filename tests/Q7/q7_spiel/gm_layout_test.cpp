/*
 * Checks that a fresh fixture has non-null tables and zero counted objects.
 */
#include <gtest/gtest.h>

#include "gm_fixture.h"

TEST_F(GmTest, OpensOnEmptyPrototypes) {
  EXPECT_NE(lpGebaeudePROT, nullptr);
  EXPECT_NE(lpObjekteINST, nullptr);
  EXPECT_EQ(gm_ObjectCount, 0);
}
