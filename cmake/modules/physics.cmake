# Physics: the rigid-body layer over Bullet (single precision) and the physics subsystem.
# Only zel_platform_physics includes Bullet. Bullet's pkg-config file also names the
# soft-body library, which nothing here uses: the link is cut to the three we need.
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
if(BULLET_CFLAGS MATCHES "BT_USE_DOUBLE_PRECISION")
  message(FATAL_ERROR "physics: the single-precision Bullet build is required")
endif()
set_target_properties(PkgConfig::BULLET PROPERTIES
  INTERFACE_LINK_LIBRARIES "BulletDynamics;BulletCollision;LinearMath")

zel_module(platform_physics platform/physics)
zel_link(platform_physics PRIVATE PkgConfig::BULLET)
if(TARGET zel_platform_physics)
  # Static library: the executables that link the layer need the Bullet libraries too.
  target_link_libraries(zel_platform_physics INTERFACE BulletDynamics BulletCollision LinearMath)
  target_link_directories(zel_platform_physics INTERFACE ${BULLET_LIBRARY_DIRS})
endif()

zel_module(physics physics)
zel_link(physics PUBLIC zel_platform_physics zel_net zel_script zel_kernel)

list(PREPEND ZEL_LATER_MODULES physics platform_physics)
