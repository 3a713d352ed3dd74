# The messages tab and the support thread screen.
set(messages_qml MessagesTab ThreadScreen MessagesIcon)
set(messages_sources
  messages/messagestabstate.cpp messages/messagestabstate.h
  messages/threadscreenstate.cpp messages/threadscreenstate.h)
set(messages_tests messages_test)
