# The subscriptions tab: its cards, the auto-renew switch-off, the plan chooser and the checkout.
set(subs_qml SubscriptionsTab)
set(subs_sources subs/subscriptionstabstate.cpp subs/subscriptionstabstate.h)
set(subs_tests subs_state_test subs_view_test)
